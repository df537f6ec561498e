/*
 * Hosts the read-configuration and key pages in the main window. Install creates both pages on the
 * window's list lock, swaps them into their placeholder tabs and connects their signals to the
 * window. Their running signals go through PageRunning, which locks or unlocks the window's
 * controls. The key page's server requests run through ServerExchange on the card, and CardApplied
 * stops the key download once the card is no longer in use.
 */
#include "ui/appdata/appdatapages.h"

#include "appdata/appkeyserver.h"
#include "common/strings.h"
#include "ui/appdata/appkeypage.h"
#include "ui/appdata/readconfigpage.h"
#include "ui/auth/cardwindow.h"
#include "ui/shell/mainform.h"

#include <QPushButton>
#include <QTabWidget>

namespace {

// Replaces the placeholder sheet called name with page, keeping caption and position.
void ReplaceSheet(QTabWidget* pages, const char* name, QWidget* page)
{
    QWidget* sheet = pages->findChild<QWidget*>(name);
    const int index = sheet ? pages->indexOf(sheet) : -1;
    // Without a placeholder sheet, the page is appended at the end with its name as caption.
    if (index < 0) {
        pages->addTab(page, QString::fromUtf8(name));
        return;
    }
    const QString caption = pages->tabText(index);
    const bool visible = pages->isTabVisible(index);
    pages->removeTab(index);
    // The placeholder is deleted only after its tab is removed, and the page takes its object
    // name, so later lookups by that name find the page.
    delete sheet;
    page->setObjectName(name);
    pages->insertTab(index, page, caption);
    pages->setTabVisible(index, visible);
}

void SetButtonEnabled(QWidget* root, const char* name, bool enabled)
{
    if (auto* button = root->findChild<QPushButton*>(name))
        button->setEnabled(enabled);
}

} // namespace

AppDataPages::AppDataPages(TfrmMainForm& form) : QObject(&form), form_(form)
{
    setObjectName("AppDataPages");
}

AppDataPages* AppDataPages::Install(TfrmMainForm& form, QTabWidget* pages)
{
    // The object is parented to the window, which thereby owns it; the pages get their parent when
    // they are inserted into the tab widget.
    auto* self = new AppDataPages(form);
    self->readConfig_ = new ReadConfigPage(self->listLock_, form.Mes());
    self->appKey_ = new AppKeyPage(self->listLock_, [self](std::string& body, const std::string& operation,
                                                           std::string& error) {
        return self->ServerExchange(body, operation, error);
    });
    ReplaceSheet(pages, "tsReadConfig", self->readConfig_);
    ReplaceSheet(pages, "tabAppKeyDownload", self->appKey_);

    connect(self->readConfig_, &ReadConfigPage::runningChanged, self, &AppDataPages::ReadConfigRunning);
    connect(self->readConfig_, &ReadConfigPage::errorRaised, &form, &TfrmMainForm::Error);
    connect(self->appKey_, &AppKeyPage::runningChanged, self, &AppDataPages::AppKeyRunning);
    connect(self->appKey_, &AppKeyPage::errorRaised, &form, &TfrmMainForm::Error);
    connect(self->appKey_, &AppKeyPage::informationRaised, &form, &TfrmMainForm::Information);
    connect(self->appKey_, &AppKeyPage::statusLineCleared, &form, &TfrmMainForm::ClearStatusMessage);
    return self;
}

AppDataPages::~AppDataPages()
{
    // This is set first, so a server request answered while the pages shut down fails instead of
    // reaching the card.
    closed_ = true;
    // The pages' jobs use the list lock: the pages go first.
    delete appKey_.data();
    // A QPointer whose page was already destroyed with the tab widget yields null, and deleting
    // null does nothing.
    delete readConfig_.data();
}

ReadConfigPage* AppDataPages::ReadConfig() const
{
    return readConfig_;
}

AppKeyPage* AppDataPages::AppKey() const
{
    return appKey_;
}

void AppDataPages::Close()
{
    closed_ = true;
    if (appKey_)
        appKey_->Close();
    if (readConfig_)
        readConfig_->Close();
}

void AppDataPages::PageRunning(QWidget* page, const char* ownButton, const char* otherButton, bool running)
{
    if (running) {
        form_.JobPageStarted(page);
        SetButtonEnabled(&form_, otherButton, false);
        SetButtonEnabled(&form_, ownButton, true);
        SetButtonEnabled(&form_, "btnStartStop", false);
        return;
    }
    // A page that ends while the other page holds the window leaves the window as it is.
    if (form_.PageInUse() != page)
        return;
    form_.JobPageEnded();
    SetButtonEnabled(&form_, "btnStartStop", true);
    form_.ClearStatusMessage();
}

void AppDataPages::ReadConfigRunning(bool running)
{
    PageRunning(readConfig_, "btnRCReadConfig", "btnDownloadKey", running);
    // Unlocking leaves the key page's button to the card's rights; this one is always usable.
    SetButtonEnabled(&form_, "btnRCReadConfig", true);
}

void AppDataPages::AppKeyRunning(bool running)
{
    // UniqueConnection keeps repeated starts from connecting CardApplied more than once.
    if (running && form_.Card())
        connect(form_.Card(), &CardWindow::CardApplied, this, &AppDataPages::CardApplied, Qt::UniqueConnection);
    PageRunning(appKey_, "btnDownloadKey", "btnRCReadConfig", running);
}

int AppDataPages::ServerExchange(std::string& body, const std::string& operation, std::string& error)
{
    CardWindow* card = form_.Card();
    // After Close, or without a card, the answer is 0 with the no-card message, which the key page
    // then shows as an error.
    if (closed_ || !card) {
        error = LoadStr(StringId::S_NO_IC_CARD);
        return 0;
    }
    // The exchange runs here, on the window's thread, under the card lock, as every other use
    // of the card does; the poll waits meanwhile.
    std::unique_lock<std::recursive_mutex> hold = card->HoldCard();
    return AppKeyServerRequest(card->Card(), *card, body, operation, error);
}

void AppDataPages::CardApplied()
{
    CardWindow* card = form_.Card();
    if (!card || !appKey_ || !appKey_->Running())
        return;
    // The lock is only tried, so this thread never blocks on a lock held elsewhere; when the lock
    // is busy, the card counts as in use and the download goes on.
    std::unique_lock<std::recursive_mutex> hold(card->Card().Lock(), std::try_to_lock);
    if (hold.owns_lock() && !card->Card().inUse)
        appKey_->StopDownload();
}
