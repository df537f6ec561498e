#pragma once
// The content of the page "扫码设备" (tabQ7): the boxes of the dynamic QR-code group and the
// three static groups, the clock, the batch workbook and the certificate folder, and the
// start and end buttons. A run goes to CQ7Down on a worker thread so that the window stays
// responsive through the device's long time-outs; the worker's status lines, the boxes of
// each batch row and its notices come back as posts to this page.
#include "barcode/q7down.h"
#include "ui/shell/pagework.h"

#include <QWidget>

#include <map>
#include <memory>
#include <thread>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class TfrmMainForm;

class Q7Page : public QWidget, public PageWork, private Q7DownOwner {
    Q_OBJECT
public:
    Q7Page(TfrmMainForm& form, QWidget* parent);
    ~Q7Page() override;

    // Puts the page into the tab sheet.
    static Q7Page* Install(TfrmMainForm& form, QWidget* sheet);

    void btnStartBatchDownClick();
    void btnEndBatchDownClick();
    void btnBatchPathClick();
    void btnDownBatchTempClick();
    void btnPublicKeyExportPathClick();
    void btnPayLogoPathClick(int index);

    // The boxes as a download takes them, and back.
    Q7_PAGE_VALUES Values() const;
    void ShowValues(const Q7_PAGE_VALUES& values);
    bool Running() const { return worker_.joinable(); }
    // PageWork: the batch ends after its current terminal.
    void StopWork() override { btnEndBatchDownClick(); }
    bool WorkRunning() const override { return Running(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One check box with its edit box.
    struct Pair {
        QCheckBox* check = nullptr;
        QLineEdit* edit = nullptr;
    };

    QGroupBox* BuildDynamicGroup();
    QGroupBox* BuildStaticGroup(int number);
    QWidget* BuildRunControls();
    Pair AddPair(QGridLayout* grid, int row, const char* check, const char* edit, int maxLength);
    void AddLogoButton(QGridLayout* grid, int row, int index);
    bool AmountKey(QKeyEvent* event);
    void RunEnded(const Q7_RUN_RESULT& result);

    void Q7Status(const std::string& text) override;
    void Q7RowApplied(const Q7_PAGE_VALUES& values) override;
    void Q7Notice(const std::string& text) override;

    TfrmMainForm& form_;
    std::map<std::string, Pair> pairs_;  // by the edit box's name
    QCheckBox* chkTime_ = nullptr;
    QCheckBox* chkSystemTime_ = nullptr;
    QDateEdit* dtpDate_ = nullptr;
    QTimeEdit* dtpTime_ = nullptr;
    QCheckBox* chkBatchPath_ = nullptr;
    QLineEdit* edtBatchPath_ = nullptr;
    QLineEdit* edtPublicKeyExportPath_ = nullptr;
    QPushButton* btnStartBatchDown_ = nullptr;
    QPushButton* btnEndBatchDown_ = nullptr;
    std::unique_ptr<CQ7Down> down_;
    std::thread worker_;
};
