#pragma once
// The download page "下载" (TabSheet2): the terminal-information tree with refresh and delete,
// the task tree of the open package, the options, the package buttons, and the start and stop
// of the download job with its progress and result.
#include "jobs/downloadjob.h"
#include "jobs/terminalbrowse.h"
#include "ui/shell/pagework.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

struct BATCH_SETTINGS;
class GuiJobOwner;
class ProgressCoalescer;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TaskTreeMenu;
class TaskTreeView;
class TfrmMainForm;
class TfrmMoreDownloadForm;
struct MORE_DOWNLOAD_FIELDS;

class DownloadPage : public QWidget, public PageWork {
    Q_OBJECT
public:
    explicit DownloadPage(TfrmMainForm& form);
    ~DownloadPage() override;

    TaskTreeView* TaskTree() const { return tvTaskInfo_; }
    TaskTreeMenu* TaskMenu() const { return menu_; }
    QTreeWidget* InfoTree() const { return tvInfo_; }

    // The controls that LoadSettings hides on this page.
    void HideUnusedControls();
    // Items of cbbDownBatteryId ("name=value").
    void SetBatteryIds(const QStringList& items);

    bool JobRunning() const { return job_ != nullptr; }
    // Asks a running job to stop and waits (painting on) until its end has been handled.
    void StopJobAndWait();
    // PageWork: the download job.
    void StopWork() override;
    bool WorkRunning() const override { return JobRunning(); }

    // The texts of the terminal's user directories shown under "用户空间" / "User Space";
    // nothing when the information tree shows no user space.
    std::optional<QStringList> TerminalUserDirectories() const;

    void btnOpenClick();
    void btnCloseClick();
    void btnSaveClick();
    void btnSaveAsClick();
    void btnStartStopClick();
    // The "更多下载" window's job: this page's start with the identity step's fields.
    bool StartMoreDownload(const MORE_DOWNLOAD_FIELDS& fields);
    void btnMoreDownloadClick();
    void btnRefreshClick();
    void btnDeleteClick();
    // Opens the batch download window with this page's options.
    void BtnBatchDownloadClick();

private:
    void BuildControls();
    QWidget* BuildInfoGroup();
    QWidget* BuildOptionsGroup();
    QWidget* BuildButtons();
    void ConnectCompanions();

    QString SaveDialog();
    bool CheckStartInputs();
    bool CheckBatchInputs();
    void FillBatchSettings(BATCH_SETTINGS& settings);
    void FillJobRecord(THREAD_PARAM& job);
    void OnJobStarted(THREAD_PARAM& job);
    void OnJobEnded(THREAD_PARAM& job, int32_t result);
    void ShowProgress(const PROGRESS_MSG& msg);

    void FillInfoTree(const TERMINAL_CONTENT& content);
    QTreeWidgetItem* UserSpaceItem() const;
    QByteArray InfoItemPath(const QTreeWidgetItem* item) const;

    TfrmMainForm& form_;
    std::unique_ptr<THREAD_PARAM> job_;
    TfrmMoreDownloadForm* moreDownload_ = nullptr;
    ProgressCoalescer* progress_ = nullptr;
    std::unique_ptr<GuiJobOwner> owner_;

    QTreeWidget* tvInfo_ = nullptr;
    TaskTreeView* tvTaskInfo_ = nullptr;
    TaskTreeMenu* menu_ = nullptr;
    QPushButton* btnRefresh_ = nullptr;
    QPushButton* btnDelete_ = nullptr;
    QPushButton* btnStartStop_ = nullptr;
    QGroupBox* GroupBox8_ = nullptr;
    QCheckBox* chkSettime_ = nullptr;
    QCheckBox* chkRebuildFileSys_ = nullptr;
    QCheckBox* chkSetCID_ = nullptr;
    QCheckBox* chkWriteSnDB_ = nullptr;
    QCheckBox* chkFlowNum_ = nullptr;
    QLineEdit* edtFlowNum_ = nullptr;
    QCheckBox* chkDownBatteryId_ = nullptr;
    QComboBox* cbbDownBatteryId_ = nullptr;
    QCheckBox* chkWriteAppLog_ = nullptr;
    QCheckBox* chkDownVsim_ = nullptr;
    QLabel* lblOrderId_ = nullptr;
    QLineEdit* edtOrderId_ = nullptr;
    QComboBox* cbbDownFinish1_ = nullptr;
};
