#pragma once
// "更多下载" (TfrmMoreDownloadForm): one download job that first writes the model, the serial
// number and an allocated Bluetooth MAC (the job's identity step), then downloads the package
// with the download page's settings. Created hidden with the main window; closing only hides
// it. The download page starts and ends the job; this window only collects the three fields.
#include "identity/modeltable.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

// What the window hands to the download page.
struct MORE_DOWNLOAD_FIELDS {
    std::string model;       // "" when not written
    std::string serial;
    bool autoBmac = false;
    bool writeDb = false;
};

class TfrmMoreDownloadForm : public QDialog {
    Q_OBJECT
public:
    struct Host {
        // Starts the job (false with the reason shown by the host); stop asks a running job to end.
        std::function<bool(const MORE_DOWNLOAD_FIELDS&)> start;
        std::function<void()> stop;
        std::function<void(const QString&)> showError;
    };
    TfrmMoreDownloadForm(Host host, QWidget* parent);

    // From the download page: the job runs / has ended (resultBmac: the Bluetooth MAC written).
    void JobStarted();
    void JobEnded(const std::string& resultBmac);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cbbTypeChange();
    void btnDownloadClick();

    Host host_;
    bool running_ = false;
    QComboBox* cbbType_;
    QLineEdit* edtTermType_;
    QLineEdit* edtSN_;
    QLineEdit* edtSNFormat_;
    QLineEdit* edtBMac_;
    QCheckBox* chkTermType_;
    QCheckBox* chkSN_;
    QCheckBox* chkBMac_;
    QCheckBox* chkWriteDB_;
    QGroupBox* params_;
    QPushButton* btnDownload_;
    QPushButton* btnCancle_;
};
