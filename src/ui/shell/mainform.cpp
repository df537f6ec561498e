/*
 * Builds the main window and holds the services its pages share. The constructor lays out the
 * communication bar, the tab pages and the status bar, loads the settings, starts with no package
 * open, and starts the clock timer and the card poll. Each subsystem page gets a tab named by
 * object name, and its Install function finds that tab with findChild and fills it. Pages, the
 * package document and the card report back through Information, Error, Question and the PackageUi
 * methods, which show boxes only while messageBoxesEnabled_ is set. Shutdown runs EndRunningWork
 * once, from closeEvent or the destructor, before the settings are saved and the link is closed.
 */
#include "ui/shell/mainform.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "ui/appdata/appdatapages.h"
#include "ui/appdata/cameralicensepage.h"
#include "ui/auth/cardwindow.h"
#include "ui/auth/maintenancepage.h"
#include "ui/barcode/barcodedevicepage.h"
#include "ui/boot/usbbootpage.h"
#include "ui/identity/identitypage.h"
#include "ui/identity/identitypagehost.h"
#include "ui/mes/tamperpage.h"
#include "ui/package/tasktreeview.h"
#include "ui/params/appparampage.h"
#include "ui/barcode/q7page.h"
#include "ui/pcba/pcbatestdlg.h"
#include "ui/pcsc/pcscdownloadpage.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/downloadpage.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/languageselectdlg.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/pagesmenu.h"
#include "ui/shell/pagework.h"
#include "ui/shell/responsivework.h"
#include "ui/shell/statuspanels.h"
#include "ui/yc3121/yc3121downloaddlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QMenuBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

// The tab sheets of the other subsystems, in page order after the download page. They exist
// with their captions and are hidden by LoadSettings.
constexpr const char* kOtherPages[] = {
    "tabSN", "tsReadConfig", "tabParam", "tabAppKeyDownload", "TabSheetClearPassword",
    "tabBarcodeDevice", "tabQ7", "tabBootDev", "tsPCSCDownload", "tabYC3121", "tsAuthTamper",
    "tsPCBATest", "TabSheetOther",
};

// The clock panel is redrawn on each tick, once every 1000 ms.
constexpr int kClockIntervalMs = 1000;

} // namespace

TfrmMainForm::TfrmMainForm(QWidget* parent)
    : QMainWindow(parent), TfrmBaseForm(this), document_(*this)
{
    setObjectName("TfrmMainForm");
    messageBoxesEnabled_ = true;
    // LinkOpen's failure check below treats a negative handle as not open, so the link starts out
    // in that state.
    link_.handle = -1;
    // With a version "1.2", the base caption is the application title followed by "_V1.2".
    // SetCardCaption and ShowPackagePath later append their parts to it.
    baseCaption_ = Str(S_APP_TITLE) + "_V" + QString::fromLatin1(TDTOOL_VERSION);
    setWindowTitle(baseCaption_);
    BuildWindow();

    // The clock is shown at once instead of waiting for the first one-second tick.
    status_->ShowClock();
    LoadSettings();
    pages_->setCurrentWidget(downloadPage_);

    document_.OpenPackage("");
    downloadPage_->InfoTree()->clear();

    connect(&timer1_, &QTimer::timeout, status_, &StatusPanels::ShowClock);
    timer1_.start(kClockIntervalMs);
    FollowPortChanges([this] { comm_->RefreshPorts(); });
    card_ = new CardWindow(*this);
    // These signals are connected before Apply and StartPolling because a Qt signal emitted before
    // connect reaches no slot. Each page is found by type or object name and is skipped if it is
    // absent.
    if (auto* pcsc = pages_->findChild<PcscDownloadPage*>())
        connect(card_, &CardWindow::PcscReadersListed, pcsc, &PcscDownloadPage::FollowReaders);
    if (auto* identity = qobject_cast<IdentityPage*>(pages_->findChild<QWidget*>("tabSN")))
        connect(card_, &CardWindow::CardApplied, identity, &IdentityPage::CardApplied);
    card_->Apply();
    card_->StartPolling();
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(960, 640);
    CentreOnScreen();
}

// The order matters. Workers stop before the card they use is deleted, and the settings are saved
// while the controls still exist. The download page is deleted by hand because ~QMainWindow
// deletes Qt children, and that runs only after the document_ member has been destroyed.
TfrmMainForm::~TfrmMainForm()
{
    // Every worker that uses the card, the MES client, the link or the package ends first.
    EndRunningWork();
    delete card_;
    card_ = nullptr;
    SaveSettings();
    DisconnectTerminal();
    // The page shows the package's tree; it goes before the package does.
    delete downloadPage_;
    downloadPage_ = nullptr;
}

void TfrmMainForm::BuildWindow()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    comm_ = new CommBar(central);
    layout->addWidget(comm_);
    // The ports are listed before LoadSettings runs, so the saved SerialPort can be matched
    // against them.
    comm_->RefreshPorts();
    BuildPages();
    layout->addWidget(pages_, 1);
    setCentralWidget(central);

    status_ = new StatusPanels(this);
    setStatusBar(status_);

    // Linux has no window system menu to extend: the language choice sits in the menu bar.
    QAction* language = menuBar()->addAction(Str(S_LanguageSelect));
    language->setObjectName("mnuLanguageSelect");
    connect(language, &QAction::triggered, this, [this] { RunLanguageSelection(this); });
    AddPagesMenu(*this, menuBar());
}

void TfrmMainForm::BuildPages()
{
    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl");
    downloadPage_ = new DownloadPage(*this);
    pages_->addTab(downloadPage_, FormText("TabSheet2"));
    // Every tab is added, with its name as its object name, before any Install runs, because each
    // Install finds its sheet by that name.
    for (const char* name : kOtherPages)
        AddHiddenPage(name);
    AppParamPage::Install(*this, pages_->findChild<QWidget*>("tabParam"));
    appData_ = AppDataPages::Install(*this, pages_);
    Q7Page::Install(*this, pages_->findChild<QWidget*>("tabQ7"));
    UsbBootPage::Install(*this, pages_->findChild<QWidget*>("tabBootDev"));
    TfrmYC3121DonloadDlg::Install(*this, pages_->findChild<QWidget*>("tabYC3121"));
    MaintenancePage::Install(*this, pages_->findChild<QWidget*>("TabSheetClearPassword"));
    TamperPage::Install(*this, pages_->findChild<QWidget*>("tsAuthTamper"));
    PcscDownloadPage::Install(*this, pages_->findChild<QWidget*>("tsPCSCDownload"));
    TfrmPCBATestDlg::Install(*this, pages_->findChild<QWidget*>("tsPCBATest"));
    BarcodeDevicePage::Install(*this, pages_->findChild<QWidget*>("tabBarcodeDevice"));
    CameraLicensePage::Install(*this, pages_->findChild<QWidget*>("TabSheetOther"));
    // This is connected last, so adding the tabs above does not run the page-lock check.
    connect(pages_, &QTabWidget::currentChanged, this, &TfrmMainForm::PageControlChanging);
}

void TfrmMainForm::AddHiddenPage(const char* name)
{
    // Only tabSN gets a real page, the identity page. Every other name gets an empty widget for
    // its Install to fill.
    QWidget* page = std::string_view(name) == "tabSN" ? CreateIdentityPage(*this, pages_) : new QWidget(pages_);
    page->setObjectName(name);
    pages_->addTab(page, FormText(name));
}

// currentChanged fires after the tab has already switched, so while a page is locked any other
// choice is undone by switching back. revertingPage_ makes the nested currentChanged from that
// switch return at once. The message uses the locked tab's caption without its '&' marks, so
// "&Download" gives "Download " followed by the text.
void TfrmMainForm::PageControlChanging(int index)
{
    if (revertingPage_)
        return;
    if (pageInUse_ && pages_->widget(index) != pageInUse_) {
        revertingPage_ = true;
        pages_->setCurrentWidget(pageInUse_);
        revertingPage_ = false;
        const int inUse = pages_->indexOf(pageInUse_);
        SetStatusMessage(pages_->tabText(inUse).remove('&') + " " +
                         Str(S_ERROR_PAGE_DOING_NOT_CHANGE));
    }
}

void TfrmMainForm::SetStatusMessage(const QString& text)
{
    status_->SetMessage(text);
}

void TfrmMainForm::Information(const QString& text)
{
    if (messageBoxesEnabled_)
        InformationBox(this, text);
}

void TfrmMainForm::Error(const QString& text)
{
    if (messageBoxesEnabled_)
        ErrorBox(this, text);
}

// Questions are asked even while boxes are disabled, because the caller needs an answer. Pressing
// Yes returns true.
bool TfrmMainForm::Question(const QString& text, bool noIsDefault)
{
    return QuestionBox(this, text, noIsDefault);
}

// The PackageUi methods convert the package's UTF-8 std::string text to QString and go through the
// gated Information and Error.
bool TfrmMainForm::AskYesNo(const std::string& question, bool noIsDefault)
{
    return Question(Utf8(question), noIsDefault);
}

void TfrmMainForm::ShowError(const std::string& text)
{
    Error(Utf8(text));
}

void TfrmMainForm::ShowInformation(const std::string& text)
{
    Information(Utf8(text));
}

void TfrmMainForm::ShowPackageDigest(const std::string& statusText)
{
    // status_ is null until BuildWindow runs, and document_ is constructed before that, so a
    // digest reported that early is dropped.
    if (status_)
        SetStatusMessage(Utf8(statusText));
}

void TfrmMainForm::ShowPackagePath(const std::string& path)
{
    // An empty path clears the package part. Otherwise the path is put in brackets, so
    // "/data/a.pkg" gives "[/data/a.pkg]", and the title is rebuilt as base, then card part, then
    // package part.
    packageCaption_ = path.empty() ? QString() : "[" + FromLocalPath(path) + "]";
    setWindowTitle(baseCaption_ + cardCaption_ + packageCaption_);
}

void TfrmMainForm::SetCardCaption(const QString& text)
{
    // Four spaces separate the card text from the base caption, and an empty text removes the card
    // part.
    cardCaption_ = text.isEmpty() ? QString() : "    " + text;
    setWindowTitle(baseCaption_ + cardCaption_ + packageCaption_);
}

void TfrmMainForm::ShowDeleteAllApps(bool deleteAllApps)
{
    // The box is set only when its state differs, and its signals are blocked while it changes.
    // This way no handler connected to the box runs for a state the package itself reported.
    if (auto* box = Control<QCheckBox>("chkRebuildFileSys"); box && box->isChecked() != deleteAllApps) {
        QSignalBlocker block(box);
        box->setChecked(deleteAllApps);
    }
}

bool TfrmMainForm::ConnectTerminal()
{
    // Any earlier link is closed first, so every attempt starts from a closed link.
    DisconnectTerminal();
    if (!comm_->UseNetwork()) {
        if (comm_->Ports()->currentIndex() < 0) {
            Information(Str(S_PLS_SELECT_PORT));
            return false;
        }
        LinkInitSerialByName(&link_, comm_->ChosenPort().toUtf8().constData(), 115200);
        int32_t handle = -1;
        // LinkOpen can take time, so it runs inside RunKeepingWindowResponsive and the window
        // keeps handling events. A negative handle means the open failed.
        RunKeepingWindowResponsive([&] { handle = LinkOpen(&link_); });
        if (handle < 0) {
            Error(Str(S_OPEN_PORT_FAILED));
            return false;
        }
        return true;
    }
    POS pos;
    if (!comm_->ChosenTerminal(pos)) {
        Information(Str(S_PLS_SELECT_POS));
        return false;
    }
    // The address is shown before the connection attempt, which may take a while.
    SetStatusMessage(Utf8(StrPrintf(LoadStr(S_CONNECTTING), pos.address.c_str())));
    LinkInitTcp(&link_, pos.address.c_str(), static_cast<uint32_t>(pos.port));
    int32_t handle = -1;
    RunKeepingWindowResponsive([&] { handle = LinkOpen(&link_); });
    if (handle < 0) {
        Error(Str(S_CONNECT_TO_POS_FAILED));
        return false;
    }
    return true;
}

void TfrmMainForm::DisconnectTerminal()
{
    LinkClose(&link_);
}

void TfrmMainForm::closeEvent(QCloseEvent* event)
{
    // closed_ makes a second close event skip the shutdown, but that event is still accepted.
    if (!closed_) {
        EndRunningWork();
        // Closing the package deletes the temporary files of its tree.
        document_.OpenPackage("");
        closed_ = true;
    }
    event->accept();
}

void TfrmMainForm::EndRunningWork()
{
    // workEnded_ makes the body run once, so the destructor's call after closeEvent does nothing.
    if (workEnded_)
        return;
    workEnded_ = true;
    // Nobody is left to close a box that a job's end would show.
    messageBoxesEnabled_ = false;
    timer1_.stop();
    if (card_)
        card_->BeginClosing();
    // The key page's jobs reach the server through the card.
    if (appData_)
        appData_->Close();
    // Page workers are ended last, after the card and the key pages have been told to close.
    EndPageWork(*this);
}
