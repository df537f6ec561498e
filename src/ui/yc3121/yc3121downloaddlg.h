#pragma once
// The page "YC3121" (TfrmYC3121DonloadDlg, placed into the tab sheet tabYC3121): the image
// file (edtImageFile, chosen with sbSelectBootImage and kept in [SaveData] YC3121BootImage),
// btnStart "启动" and btnStop "停止", and lvPorts with one row per serial port (port, status,
// successful downloads; lime after a programmed chip). The rows, the workers and the image
// are the station's (boot/yc3121station.h); the page only shows them and forwards clicks and
// port arrivals and removals.
#include "boot/yc3121station.h"
#include "ui/shell/baseform.h"

#include <QString>

#include <memory>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmMainForm;

class TfrmYC3121DonloadDlg : public TfrmBaseFormTab, private Yc3121StationView {
    Q_OBJECT
public:
    explicit TfrmYC3121DonloadDlg(QWidget* parent = nullptr);
    ~TfrmYC3121DonloadDlg() override;

    // Puts the page into the tab sheet; while it runs the main window keeps this page current.
    static TfrmYC3121DonloadDlg* Install(TfrmMainForm& form, QWidget* sheet);

    bool Running() const { return station_->Running(); }

    void sbSelectBootImageClick();
    void btnStartClick();
    void btnStopClick();

signals:
    // The page started or stopped its workers.
    void runningChanged(bool running);

private:
    // Yc3121StationView, from any thread: queued to the page's thread.
    void rowsChanged() override;
    void rowChanged(const YC3121_ROW& row) override;

    void BuildControls();
    void ShowRows();
    void ShowRow(const std::string& port);
    static void Paint(QTreeWidgetItem* item, const YC3121_ROW& row);
    void PortChanged(const QString& port, bool arrived);

    std::unique_ptr<Yc3121Station> station_;
    QLineEdit* edtImageFile_ = nullptr;
    QPushButton* sbSelectBootImage_ = nullptr;
    QPushButton* btnStart_ = nullptr;
    QPushButton* btnStop_ = nullptr;
    QTreeWidget* lvPorts_ = nullptr;
};
