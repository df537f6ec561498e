#pragma once
// The page "扫码设备(新)" (tabBarcodeDevice): templates loaded from ".bcd" files or read back
// from a terminal, their parameters edited or filled from the records of a batch data
// workbook, and downloaded to one terminal on the connection of the download page, or served
// record by record to terminals on the serial ports by the batch.
//
// The page only shows and forwards: template parsing, records, downloads and the batch are the
// core's (src/core/barcode). Downloads run on a worker thread, the batch on the new-port
// watcher's thread; both reach the page through BarcodeBatchObserver, marshalled to the
// window's thread.
#include "barcode/barcodebatch.h"
#include "barcode/barcoderecords.h"
#include "barcode/barcodetemplate.h"
#include "ui/shell/pagework.h"

#include <QWidget>

#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class TfrmMainForm;

class BarcodeDevicePage : public QWidget, public PageWork, public BarcodeBatchObserver {
    Q_OBJECT
public:
    BarcodeDevicePage(TfrmMainForm& form, QWidget* parent);
    ~BarcodeDevicePage() override;

    static BarcodeDevicePage* Install(TfrmMainForm& form, QWidget* sheet);

    // Operations behind the controls; the file operations take the path the dialog would give.
    bool LoadTemplateFile(const QString& path);
    bool LoadDataFile(const QString& path);
    bool ExportBatchTemplate(const QString& path);
    // Shows record n of the batch data workbook; nothing changes outside 1..count.
    bool ShowRecord(uint64_t n);

    void btnTemplateLoadClick();
    void btnTemplateClearClick();
    void cobTemplateChange(int index);
    void vleBarcodeParamsExit();
    void btnExportTempClick();
    void sbRefreshClick();
    void btnLoadDataClick();
    void btnFirstClick() { ShowRecord(1); }
    void btnPreviousClick() { ShowRecord(record_ - 1); }
    void btnNextClick() { ShowRecord(record_ + 1); }
    void btnLastClick() { ShowRecord(records_.Count()); }
    void btnJumpClick();
    void btnBarcodeDownloadClick();
    void btnBarcodeBatchClick();
    void btnBootLogoClick();

    const std::vector<BARCODE_DATA>& Templates() const { return templates_; }
    bool Working() const { return working_; }
    // PageWork: a batch ends after its current step; a single download runs to its end.
    void StopWork() override
    {
        if (batch_)
            batch_->Stop();
    }
    bool WorkRunning() const override { return working_ || (batch_ && batch_->Running()); }

    // BarcodeBatchObserver, called from worker threads.
    void Log(const std::string& line) override;
    bool AuthoriseTemplateDownload(S_SET_TERMINAL& request, std::string& error) override;
    void RecordShown(uint64_t record, uint64_t count) override;
    void DeviceDone(uint64_t record, const BARCODE_DOWNLOAD_RESULT& result) override;
    void BatchEnded(const BARCODE_BATCH_SUMMARY& summary) override;

signals:
    // A single download or a batch ended (for tests and the status bar).
    void WorkEnded(bool success, const QString& text);

private:
    void BuildControls();
    void ShowTemplateList(int select);
    void ShowRecordLabels();
    void SetWorking(bool working);
    BARCODE_DOWNLOAD_OPTIONS DownloadOptions() const;
    void RunOnLink(bool refreshOnly);
    void EndSingle(bool success, const QString& text, std::vector<BARCODE_DATA> templates, bool refreshed);

    TfrmMainForm& form_;
    std::vector<BARCODE_DATA> templates_;
    BarcodeRecordBook records_;
    uint64_t record_ = 0;
    bool templatesListed_ = false;
    bool working_ = false;
    std::thread worker_;
    std::unique_ptr<BarcodeBatch> batch_;
    QString lastDirectory_;

    QPushButton* btnTemplateLoad_;
    QPushButton* btnTemplateClear_;
    QComboBox* cobTemplate_;
    QPlainTextEdit* memTemplate_;
    QTableWidget* vleBarcodeParams_;
    QPushButton* btnExportTemp_;
    QPushButton* sbRefresh_;
    QPushButton* btnLoadData_;
    QPushButton* btnFirst_;
    QPushButton* btnPrevious_;
    QPushButton* btnNext_;
    QPushButton* btnLast_;
    QPushButton* btnJump_;
    QLineEdit* edtJump_;
    QLabel* labBarcodeRecno_;
    QLabel* labBarcodeCount_;
    QPushButton* btnBarcodeDownload_;
    QPushButton* btnBarcodeBatch_;
    QPushButton* btnBootLogo_;
    QLineEdit* edtBootLogo_;
    QCheckBox* chkBootLogo_;
    QComboBox* cbbExpPubType_;
    QCheckBox* chkTimeDate_;
    QPlainTextEdit* memBarcodeLog_;
};
