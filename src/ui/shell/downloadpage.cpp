/*
 * Builds the download page: the terminal-information tree with its buttons, the task tree of the
 * open package with its context menu, the option boxes, and the package and job buttons. The
 * options are copied into a job record for a single download, or into a BATCH_SETTINGS record
 * handed to the batch dialog. The constructor creates the progress coalescer before the job owner,
 * which is given it, and only then builds the controls. Companion controls follow their check
 * boxes, and a list disabled that way holds no choice.
 */
#include "ui/shell/downloadpage.h"

#include "common/textutil.h"
#include "jobs/batchrow.h"
#include "ui/auth/cardinfogroup.h"
#include "ui/jobs/batchdownloaddlg.h"
#include "ui/jobs/guijobowner.h"
#include "ui/jobs/progresscoalescer.h"
#include "ui/package/tasktreemenu.h"
#include "ui/package/tasktreeview.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/commbar.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/statuspanels.h"
#include "ui/shell/treecolumns.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

// Upper limits, in characters, of the typed flow number and order identifier.
constexpr int kFlowNumberMaxLength = 20;
constexpr int kOrderIdMaxLength = 32;

// A list whose drop-down is as wide as its widest item plus 8 pixels.
class WideDropDownComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Widens the drop-down, not the closed box, to the widest item text in the current font plus 8
    // pixels: items of 90 and 140 pixels give a 148-pixel minimum. It is measured on each opening,
    // so items added later are counted.
    void showPopup() override
    {
        QFontMetrics metrics(font());
        int widest = 0;
        for (int i = 0; i < count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
        view()->setMinimumWidth(widest + 8);
        QComboBox::showPopup();
    }
};

// Sets the object name and hands back the same widget, so a control is created and named in one
// expression. FormText and findChild look controls up by these names.
template <typename T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

// Each of these helpers gives its control the form text for its object name, in the active
// language, as its caption.
QPushButton* Button(QWidget* parent, const char* name)
{
    return Named(new QPushButton(FormText(name), parent), name);
}

QCheckBox* CheckBox(QWidget* parent, const char* name)
{
    return Named(new QCheckBox(FormText(name), parent), name);
}

// A companion control is usable only while its box is ticked; a disabled list loses its choice.
void FollowBox(QCheckBox* box, QWidget* companion)
{
    // The rule runs on each toggle and once right away, so the companion starts in the matching
    // state. Only the box's toggling triggers it; a later change to the box's enabled state alone
    // does not update the companion. Using the companion as the connection's context ends the link
    // when the companion is destroyed.
    auto apply = [box, companion] {
        companion->setEnabled(box->isChecked() && box->isEnabled());
        // Unticking the battery box disables its list and sets index -1, so the checks and the job
        // and batch records skip the identifier.
        if (auto* list = qobject_cast<QComboBox*>(companion); list && !companion->isEnabled())
            list->setCurrentIndex(-1);
    };
    QObject::connect(box, &QCheckBox::toggled, companion, apply);
    apply();
}

} // namespace

DownloadPage::DownloadPage(TfrmMainForm& form) : QWidget(nullptr), form_(form)
{
    setObjectName("TabSheet2");
    // progress_ must exist before owner_, which is given *progress_. The owner's handlers route
    // the job's start and end notices back to this page.
    progress_ = new ProgressCoalescer([this](const PROGRESS_MSG& msg) { ShowProgress(msg); }, this);
    owner_ = std::make_unique<GuiJobOwner>(
        form_.Document().Tree(), &form_.Mes(), this, *progress_,
        GuiJobOwner::Handlers{[this](THREAD_PARAM& job) { OnJobStarted(job); },
                              [this](THREAD_PARAM& job, int32_t result) { OnJobEnded(job, result); }});
    BuildControls();
}

DownloadPage::~DownloadPage()
{
    // The job is stopped and its end handled while the controls still exist; only then does the
    // task view let go of the document's tree.
    StopJobAndWait();
    tvTaskInfo_->Attach(nullptr);
}

void DownloadPage::BuildControls()
{
    // Three columns: the information group and the task group share extra width 2 to 3, and the
    // options and buttons column takes none.
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(BuildInfoGroup(), 2);

    auto* taskGroup = Named(new QGroupBox(Str(S_DOWNLOAD_TASK), this), "grpDownloadTask");
    auto* taskLayout = new QVBoxLayout(taskGroup);
    tvTaskInfo_ = new TaskTreeView(taskGroup);
    taskLayout->addWidget(tvTaskInfo_);
    layout->addWidget(taskGroup, 3);

    auto* right = new QVBoxLayout;
    right->addWidget(BuildOptionsGroup());
    right->addWidget(BuildButtons());
    right->addStretch(1);
    layout->addLayout(right);

    PackageDocument& document = form_.Document();
    tvTaskInfo_->Attach(&document.Tree());
    // Dropped paths are added to the package document under the node they land on.
    tvTaskInfo_->SetDropHandler([this](TASK_NODE* node, const std::vector<std::string>& paths) {
        form_.Document().AddDroppedPaths(node, paths);
        form_.ClearStatusMessage();
    });
    // The menu's start action clicks the start button, so it goes through the same checks as a
    // user's click.
    menu_ = new TaskTreeMenu(
        TaskTreeMenu::Context{&document.Tree(), tvTaskInfo_,
                              [this] { return TerminalUserDirectories(); },
                              [this] { btnStartStop_->click(); }},
        tvTaskInfo_);
    // A right-click first makes the item under the pointer current, so the menu acts on it. On
    // empty space the current item stays as it was.
    connect(tvTaskInfo_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = tvTaskInfo_->itemAt(at))
            tvTaskInfo_->setCurrentItem(item);
        menu_->popup(tvTaskInfo_->viewport()->mapToGlobal(at));
    });
    connect(tvTaskInfo_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Only nodes that IsEditableTaskNode accepts open the editor on double-click.
        if (IsEditableTaskNode(tvTaskInfo_->NodeOf(item)))
            menu_->EditFile();
    });
}

QWidget* DownloadPage::BuildInfoGroup()
{
    auto* group = Named(new QGroupBox(FormText("grpPosInfo"), this), "grpPosInfo");
    auto* layout = new QVBoxLayout(group);
    tvInfo_ = Named(new QTreeWidget(group), "tvInfo");
    tvInfo_->setHeaderHidden(true);
    // The information lines show their label and value in two aligned columns.
    tvInfo_->setColumnCount(2);
    FitColumnsToContents(tvInfo_);
    layout->addWidget(tvInfo_);
    auto* buttons = new QHBoxLayout;
    btnRefresh_ = Button(group, "btnRefresh");
    btnDelete_ = Button(group, "btnDelete");
    auto* btnCleanPSW1 = Button(group, "btnCleanPSW1");
    buttons->addWidget(btnRefresh_);
    buttons->addWidget(btnDelete_);
    buttons->addWidget(btnCleanPSW1);
    layout->addLayout(buttons);
    connect(btnRefresh_, &QPushButton::clicked, this, &DownloadPage::btnRefreshClick);
    connect(btnDelete_, &QPushButton::clicked, this, &DownloadPage::btnDeleteClick);
    return group;
}

QWidget* DownloadPage::BuildOptionsGroup()
{
    // Widgets are stacked in the order of the list below. chkSettime starts ticked, the delete-all
    // box takes its caption from the string table, and the finish list starts on its first item.
    GroupBox8_ = Named(new QGroupBox(FormText("GroupBox8"), this), "GroupBox8");
    auto* layout = new QVBoxLayout(GroupBox8_);
    chkSettime_ = CheckBox(GroupBox8_, "chkSettime");
    chkSettime_->setChecked(true);
    chkRebuildFileSys_ = Named(new QCheckBox(Str(S_DELETE_ALL_APPS), GroupBox8_), "chkRebuildFileSys");
    chkSetCID_ = CheckBox(GroupBox8_, "chkSetCID");
    chkWriteSnDB_ = CheckBox(GroupBox8_, "chkWriteSnDB");
    chkWriteAppLog_ = CheckBox(GroupBox8_, "chkWriteAppLog");
    chkFlowNum_ = CheckBox(GroupBox8_, "chkFlowNum");
    edtFlowNum_ = Named(new QLineEdit(GroupBox8_), "edtFlowNum");
    edtFlowNum_->setMaxLength(kFlowNumberMaxLength);
    chkDownBatteryId_ = CheckBox(GroupBox8_, "chkDownBatteryId");
    cbbDownBatteryId_ = Named(new QComboBox(GroupBox8_), "cbbDownBatteryId");
    chkDownVsim_ = CheckBox(GroupBox8_, "chkDownVsim");
    lblOrderId_ = Named(new QLabel(FormText("lblOrderId"), GroupBox8_), "lblOrderId");
    edtOrderId_ = Named(new QLineEdit(GroupBox8_), "edtOrderId");
    edtOrderId_->setMaxLength(kOrderIdMaxLength);
    cbbDownFinish1_ = Named(new WideDropDownComboBox(GroupBox8_), "cbbDownFinish1");
    // The chosen index is passed on as finishAction: 0 for no action, 1 for power off, 2 for
    // restart.
    cbbDownFinish1_->addItems({FormText("finishNone"), FormText("finishPowerOff"),
                               FormText("finishReboot")});
    cbbDownFinish1_->setCurrentIndex(0);

    for (QWidget* widget : std::initializer_list<QWidget*>{
             chkSettime_, chkRebuildFileSys_, chkSetCID_, chkWriteSnDB_, chkWriteAppLog_,
             chkFlowNum_, edtFlowNum_, chkDownBatteryId_, cbbDownBatteryId_, chkDownVsim_,
             lblOrderId_, edtOrderId_, cbbDownFinish1_})
        layout->addWidget(widget);
    // Companions are linked after all widgets exist, because FollowBox applies its rule at once.
    ConnectCompanions();
    return GroupBox8_;
}

void DownloadPage::ConnectCompanions()
{
    FollowBox(chkFlowNum_, edtFlowNum_);
    FollowBox(chkDownBatteryId_, cbbDownBatteryId_);
    // The order identifier needs a second-generation production card (type 2); without the
    // card reader support no card is ever inserted, so the box stays disabled.
    edtOrderId_->setEnabled(false);
    // Ticking the delete-all box updates the document at once, not only when a job starts.
    connect(chkRebuildFileSys_, &QCheckBox::toggled, this,
            [this](bool checked) { form_.Document().SetDeleteAllApps(checked); });
}

QWidget* DownloadPage::BuildButtons()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* btnClose = Button(box, "btnClose");
    auto* btnOpen = Button(box, "btnOpen");
    auto* btnSave = Button(box, "btnSave");
    auto* btnSaveAs = Button(box, "btnSaveAs");
    // Captioned from the string table, like the Start and Stop texts the job handlers swap in
    // later.
    btnStartStop_ = Named(new QPushButton(Str(S_START), box), "btnStartStop");
    auto* BtnBatchDownload = Button(box, "BtnBatchDownload");
    auto* btnMoreDownload = Button(box, "btnMoreDownload");
    for (QPushButton* button : {btnClose, btnOpen, btnSave, btnSaveAs, btnStartStop_,
                                BtnBatchDownload, btnMoreDownload})
        layout->addWidget(button);
    // The remaining uses of a counted authorisation card, shown while one is in use.
    layout->addWidget(CreateRemainingUsesLabel("labTimes2", box));
    connect(btnClose, &QPushButton::clicked, this, &DownloadPage::btnCloseClick);
    connect(btnOpen, &QPushButton::clicked, this, &DownloadPage::btnOpenClick);
    connect(btnSave, &QPushButton::clicked, this, &DownloadPage::btnSaveClick);
    connect(btnSaveAs, &QPushButton::clicked, this, &DownloadPage::btnSaveAsClick);
    connect(btnStartStop_, &QPushButton::clicked, this, &DownloadPage::btnStartStopClick);
    connect(BtnBatchDownload, &QPushButton::clicked, this, &DownloadPage::BtnBatchDownloadClick);
    connect(btnMoreDownload, &QPushButton::clicked, this, &DownloadPage::btnMoreDownloadClick);
    return box;
}

void DownloadPage::HideUnusedControls()
{
    // Only hides. isChecked and isEnabled stay as they were, and the checks and records read
    // those, not visibility.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             chkWriteSnDB_, chkFlowNum_, edtFlowNum_, chkDownVsim_, lblOrderId_, edtOrderId_,
             chkDownBatteryId_, cbbDownBatteryId_, cbbDownFinish1_, chkWriteAppLog_})
        widget->hide();
}

void DownloadPage::SetBatteryIds(const QStringList& items)
{
    cbbDownBatteryId_->clear();
    cbbDownBatteryId_->addItems(items);
    // The first item is chosen only when the list is enabled and has items; otherwise the index is
    // -1, matching FollowBox's rule that a disabled list holds no choice.
    cbbDownBatteryId_->setCurrentIndex(cbbDownBatteryId_->isEnabled() && !items.isEmpty() ? 0 : -1);
}

void DownloadPage::btnOpenClick()
{
    PackageDocument& document = form_.Document();
    // The dialog starts from the current package path, and an empty result means it was cancelled.
    // The chosen name is turned into file system bytes before opening.
    QString path = OpenFileDialog(window(), Str(S_PKG_FILTER), Str(S_OPEN_PKG), 1,
                                  FromLocalPath(document.PackagePath()));
    if (!path.isEmpty())
        document.OpenPackage(LocalPath(path));
}

void DownloadPage::btnCloseClick()
{
    form_.Document().OpenPackage("");
}

QString DownloadPage::SaveDialog()
{
    return SaveFileDialog(window(), Str(S_PKG_FILTER), "pkg", Str(S_SAVE_PKG),
                          FromLocalPath(form_.Document().PackagePath()));
}

// Saves to the package's own path, asking for one only when the package has none; a cancelled
// dialog saves nothing.
void DownloadPage::btnSaveClick()
{
    PackageDocument& document = form_.Document();
    std::string path = document.PackagePath();
    if (path.empty()) {
        QString chosen = SaveDialog();
        if (chosen.isEmpty())
            return;
        path = LocalPath(chosen);
    }
    document.SavePackage(path);
}

void DownloadPage::btnSaveAsClick()
{
    // Asks again after each failed save until the user cancels or a save succeeds.
    for (;;) {
        QString chosen = SaveDialog();
        if (chosen.isEmpty() || form_.Document().SavePackage(LocalPath(chosen)))
            return;
        form_.Error(Str(S_SAVE_FAILED));
    }
}

void DownloadPage::BtnBatchDownloadClick()
{
    // When no package is open the open dialog is offered first. If none is open afterwards, or a
    // check fails, nothing else happens.
    PackageDocument& document = form_.Document();
    // The rows download a package file: offer to open one when none is.
    if (!document.IsOpen())
        btnOpenClick();
    if (!document.IsOpen() || !CheckBatchInputs())
        return;
    // settings and host are declared outside the block so they outlive the dialog. The block ends
    // the dialog before the status line is cleared.
    BATCH_SETTINGS settings;
    FillBatchSettings(settings);
    BatchDownloadHost host;
    {
        TfrmBatchDownloadDlg dialog(document.Tree(), settings, host, window());
        dialog.exec();
    }
    form_.ClearStatusMessage();
}

// The checks of a single download that do not concern the port.
bool DownloadPage::CheckBatchInputs()
{
    // Unlike CheckStartInputs, this leaves out the port, terminal and flow-number checks. The
    // order identifier is required only when VSIM download is on and its edit is enabled.
    PackageDocument& document = form_.Document();
    if (chkWriteSnDB_->isChecked() && (document.Tree().Modified() || !document.IsOpen())) {
        form_.Error(Str(S_PKG_HAVE_MODIFY_PLS_SAVE));
        return false;
    }
    if (chkDownVsim_->isChecked() && chkDownVsim_->isEnabled() && edtOrderId_->isEnabled() &&
        TrimBlanks(edtOrderId_->text().toStdString()).empty()) {
        form_.Error(Str(S_SELECT_ORDER_ID));
        return false;
    }
    if (chkDownBatteryId_->isChecked() && chkDownBatteryId_->isEnabled() &&
        cbbDownBatteryId_->currentIndex() >= 0 &&
        cbbDownBatteryId_->currentText().section('=', 0, 0).size() != 1) {
        form_.Error(Str(S_BATTERY_ID_FORMAT_INVALID));
        return false;
    }
    return true;
}

// Fills a batch record from the page; only the baud rate comes from the communication bar. Texts
// are cut to fixed byte lengths: order identifier 20, flow-number pattern 50, package name 100,
// digest 64. startAtOnce and checkCupKey are always off.
void DownloadPage::FillBatchSettings(BATCH_SETTINGS& settings)
{
    PackageDocument& document = form_.Document();
    settings.baudRate = form_.Comm()->ChosenBaudRate();
    settings.setClock = chkSettime_->isChecked();
    settings.deleteAllUserFiles = chkRebuildFileSys_->isChecked();
    settings.setCid = chkSetCID_->isChecked();
    settings.startAtOnce = false;
    settings.syncDatabase = chkWriteSnDB_->isChecked();
    settings.downloadVsim = chkDownVsim_->isChecked() && chkDownVsim_->isEnabled();
    // The order identifier is only typed with a card that allows it (the edit is enabled then).
    if (settings.downloadVsim && edtOrderId_->isEnabled())
        settings.orderId = TrimBlanks(edtOrderId_->text().toStdString()).substr(0, 20);
    settings.writeAppLog = chkWriteAppLog_->isChecked();
    settings.useFlowNumber = chkFlowNum_->isChecked() && chkFlowNum_->isEnabled();
    settings.flowNumberFormat = form_.FlowNumberPattern().substr(0, 50);
    if (chkDownBatteryId_->isChecked() && chkDownBatteryId_->isEnabled() &&
        cbbDownBatteryId_->currentIndex() >= 0)
        settings.batteryId = cbbDownBatteryId_->currentText().toLatin1().at(0);
    settings.packageName = document.PackageFileName().substr(0, 100);
    settings.packageDigest = document.DigestText().substr(0, 64);
    settings.checkCupKey = 0;
    // -1 becomes 0, as in FillJobRecord.
    settings.finishAction = std::max(0, cbbDownFinish1_->currentIndex());
}
