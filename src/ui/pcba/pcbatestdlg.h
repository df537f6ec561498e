#pragma once
// The page "PCBA测试" (TfrmPCBATestDlg, placed into the tab sheet tsPCBATest): the test items
// (grpItems, chkAll), chkWriteDB, the port filter (chkFilterCom, cbbComFilterCom), btnStart
// "开始下载"/"结束下载" and lvDatas with one row per port (port, status, process number,
// description) in the row's colour. Rows, workers and MES clients are the station's
// (pcba/pcbastation.h, shared with `tdtool --pcba`); the page shows them, forwards clicks and
// port arrivals and removals, and puts the boards' questions to the operator in boxes that do
// not block each other. The settings of section "PCBA" are read at creation and written when
// the page closes.
#include "pcba/pcbastation.h"
#include "ui/shell/baseform.h"

#include <QString>

#include <array>
#include <memory>

class PcbaQuestionBoxes;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmMainForm;

class TfrmPCBATestDlg : public TfrmBaseFormTab, private PcbaStationView {
    Q_OBJECT
public:
    explicit TfrmPCBATestDlg(QWidget* parent = nullptr);
    ~TfrmPCBATestDlg() override;   // closes the page

    // Puts the page into the tab sheet: while it runs the main window keeps this page current,
    // and a selected row's description goes to the window's status line.
    static TfrmPCBATestDlg* Install(TfrmMainForm& form, QWidget* sheet);

    // Stops the test and writes the settings; later calls do nothing.
    void ClosePage();
    bool Running() const { return station_ && station_->Running(); }

    void btnStartClick();
    void chkWriteDBClick();
    void chkAllClick();

signals:
    void runningChanged(bool running);
    // The trimmed description of the selected row, for the main window's status line.
    void statusMessage(const QString& text);

private:
    // PcbaStationView, from worker threads or this thread.
    void rowsChanged() override;
    void rowChanged(const PCBA_ROW& row) override;
    void showMessage(const std::string& text) override;
    PcbaAnswer askOperator(const std::string& port, const PCBA_QUESTION& question,
                           const PcbaBoxOpened& opened) override;
    void boardResult(const std::string& port, const PCBA_BOARD_RESULT& result) override {}
    void workersStopping(const std::string& port) override;

    void BuildControls();
    void LoadSettings();
    PCBA_SETTINGS CurrentSettings() const;
    void ApplyFilter();
    void RefillFilterBox();
    void StopTest();
    void SetControlsEnabled(bool enabled);
    void ShowRows();
    void ShowRow(const std::string& port);
    static void Paint(QTreeWidgetItem* item, const PCBA_ROW& row);
    void PortChanged(const QString& port, bool arrived);
    void lvDatasSelectItem();

    std::unique_ptr<PcbaStation> station_;
    PcbaQuestionBoxes* questions_ = nullptr;
    bool closed_ = false;
    QGroupBox* grpItems_ = nullptr;
    std::array<QCheckBox*, kPcbaItemCount> items_{};
    QCheckBox* chkAll_ = nullptr;
    QCheckBox* chkWriteDB_ = nullptr;
    QCheckBox* chkFilterCom_ = nullptr;
    QComboBox* cbbComFilterCom_ = nullptr;
    QPushButton* btnStart_ = nullptr;
    QTreeWidget* lvDatas_ = nullptr;
};
