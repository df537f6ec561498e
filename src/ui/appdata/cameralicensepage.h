#pragma once
// The camera licence on the page "其它" (TabSheetOther): BitBtn1 "下载摄像头License" downloads the
// licence file of the terminal chosen in the communication bar (the file is picked by the
// terminal's Wi-Fi MAC, DownloadCameraLicense in core) with the SSID and password of edtSSID and
// edtPassword. The page checks the two fields, opens the window's link, lets core do the rest on
// a worker while the window keeps painting, closes the link and shows the outcome in a box.
#include <QWidget>

class QLineEdit;
class QPushButton;
class TfrmMainForm;

class CameraLicensePage : public QWidget {
    Q_OBJECT
public:
    CameraLicensePage(TfrmMainForm& form, QWidget* parent);

    // Puts the page into the tab sheet.
    static CameraLicensePage* Install(TfrmMainForm& form, QWidget* sheet);

    void BitBtn1Click();

private:
    TfrmMainForm& form_;
    QLineEdit* edtSSID_;
    QLineEdit* edtPassword_;
    QPushButton* BitBtn1_;
};
