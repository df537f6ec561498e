/*
 * Builds the USB boot page's widgets, owns the station and the device monitor, and keeps a map
 * from row id to row widget. The constructor only builds widgets and the station; Install then
 * prepares the station, reopens the saved image, adds the listed devices, starts the monitor and
 * follows the card, in that order. The station calls RowAdded and RowRemoved on this thread, while
 * worker reports are posted here and looked up by row id, so a report that arrives after its row
 * was removed finds nothing and is dropped. Card rights pass through ApplyCard to the station and
 * to every row's erase button.
 */
#include "ui/boot/usbbootpage.h"

#include "ui/auth/cardwindow.h"
#include "ui/boot/batchbootitem.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

using enum StringId;

UsbBootPage::UsbBootPage(TfrmMainForm& form, QWidget* parent) : QWidget(parent), form_(form)
{
    setObjectName("UsbBootPage");
    auto* layout = new QVBoxLayout(this);
    auto* pathRow = new QHBoxLayout;
    auto* label = new QLabel(FormText("lblBootPath"), this);
    label->setObjectName("lblBootPath");
    edtBootPath_ = new QLineEdit(this);
    edtBootPath_->setObjectName("edtBootPath");
    edtBootPath_->setReadOnly(true);
    btnBootOpen_ = new QPushButton("...", this);
    btnBootOpen_->setObjectName("btnBootOpen");
    btnBootStart_ = new QPushButton(Str(S_BTN_START_DOWN), this);
    btnBootStart_->setObjectName("btnBootStart");
    chkAllowReDown_ = new QCheckBox(FormText("chkAllowReDown"), this);
    chkAllowReDown_->setObjectName("chkAllowReDown");
    // Never enabled; its state comes only from the settings loaded at the end of the constructor.
    chkAllowReDown_->setEnabled(false);
    pathRow->addWidget(label);
    pathRow->addWidget(edtBootPath_, 1);
    pathRow->addWidget(btnBootOpen_);
    pathRow->addWidget(btnBootStart_);
    pathRow->addWidget(chkAllowReDown_);
    layout->addLayout(pathRow);

    scrlbxBootInfo1_ = new QScrollArea(this);
    scrlbxBootInfo1_->setObjectName("scrlbxBootInfo1");
    scrlbxBootInfo1_->setWidgetResizable(true);
    auto* rows = new QWidget(scrlbxBootInfo1_);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setSpacing(1);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item, so RowAdded inserts each row at count() - 1 and the rows
    // stack at the top of the scroll box.
    rowsLayout_->addStretch(1);
    scrlbxBootInfo1_->setWidget(rows);
    layout->addWidget(scrlbxBootInfo1_, 1);

    connect(btnBootOpen_, &QPushButton::clicked, this, &UsbBootPage::btnBootOpenClick);
    connect(btnBootStart_, &QPushButton::clicked, this, &UsbBootPage::btnBootStartClick);

    const USB_BOOT_SETTINGS settings = LoadUsbBootSettings();
    chkAllowReDown_->setChecked(settings.allowReDownBoot);
    // Made after the widgets because the station takes this page as its owner and reports rows
    // into rowsLayout_ and items_.
    station_ = std::make_unique<UsbBootStation>(*this, settings);
}

UsbBootPage::~UsbBootPage()
{
    // The monitor goes first, then the station, so the station still exists while the monitor is
    // torn down.
    monitor_.reset();
    station_.reset();   // waits for the rows' workers; their queued reports are dropped
}

UsbBootPage* UsbBootPage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    auto* page = new UsbBootPage(form, sheet);
    layout->addWidget(page);
    // Prepare runs before the image is analysed and before any device is listed.
    page->station_->Prepare();
    const std::string saved = page->station_->Settings().bootPath;
    // A saved path is reopened only when it is non-empty and the file still exists; otherwise
    // edtBootPath stays empty and starting automatic mode is refused with S_PLS_SEL_BIN_PATH.
    if (!saved.empty() && QFileInfo::exists(FromLocalPath(saved)))
        page->OpenImage(FromLocalPath(saved));
    page->station_->AddListedDevices();
    page->monitor_ = std::make_unique<BootDeviceMonitor>(
        [page](const std::string& device, bool arrived) {
            // The monitor's callback only posts; the station is touched on the page's thread.
            PostToGuiThread(page, [page, device, arrived] {
                if (arrived)
                    page->station_->DeviceArrived(device);
                else
                    page->station_->DeviceRemoved(device);
            });
        },
        page->station_->Settings().deviceDir);
    // Last, so the card's rights meet the rows already listed.
    page->FollowCard();
    return page;
}

// The card window is made after the pages (and events may run before it exists): follow it
// as soon as it is there.
void UsbBootPage::FollowCard()
{
    if (CardWindow* card = form_.Card()) {
        connect(card, &CardWindow::CardApplied, this, &UsbBootPage::ApplyCard);
        ApplyCard();
        return;
    }
    // Retries on the next event-loop pass with no delay until the main form has its card window.
    QTimer::singleShot(0, this, &UsbBootPage::FollowCard);
}

void UsbBootPage::ApplyCard()
{
    USB_BOOT_RIGHTS rights;
    if (CardWindow* window = form_.Card()) {
        AuthCard& card = window->Card();
        // try_to_lock keeps the user-interface thread from blocking; if the lock is busy nothing
        // changes, neither the station's rights nor the rows'.
        std::unique_lock<std::recursive_mutex> hold(card.Lock(), std::try_to_lock);
        if (!hold.owns_lock())
            return;   // the poll holds the card; the next application brings the rights
        // With no card in use the rights stay default-constructed, so any rights from an earlier
        // card are replaced.
        if (card.inUse)
            rights = UsbBootRightsOf(card.info);
    }
    station_->SetRights(rights);
    for (auto& [id, item] : items_)
        item->ApplyEraseRight(rights.mpuErase);
}

bool UsbBootPage::OpenImage(const QString& path)
{
    // Cleared first, so a failed analysis leaves the path empty, which btnBootStartClick treats as
    // no image chosen.
    edtBootPath_->clear();
    const BOOT_IMAGE_ANALYSIS result = station_->OpenImage(LocalPath(path));
    form_.SetStatusMessage(Utf8(result.text));
    if (result.ok)
        edtBootPath_->setText(path);
    return result.ok;
}

void UsbBootPage::btnBootOpenClick()
{
    // The dialog starts from the image already shown in the edit.
    const QString path = OpenFileDialog(this, "bin Files(*.bin)|*.bin", Str(S_BIN_OPEN_FILE), 1, edtBootPath_->text());
    if (!path.isEmpty())
        OpenImage(path);
}

void UsbBootPage::btnBootStartClick()
{
    // The button toggles: while automatic mode is on, a click ends it and restores the start text.
    if (station_->Automatic()) {
        station_->SetAutomatic(false);
        form_.JobPageEnded();
        btnBootStart_->setText(Str(S_BTN_START_DOWN));
        return;
    }
    if (edtBootPath_->text().isEmpty()) {
        form_.Error(Str(S_PLS_SEL_BIN_PATH));
        return;
    }
    // A non-empty string means the station refused; the form's busy state is passed so it can
    // decide.
    const std::string refusal = station_->SetAutomatic(true, form_.Busy());
    if (!refusal.empty()) {
        form_.Error(Utf8(refusal));
        return;
    }
    // parentWidget() is the tab sheet given to Install.
    form_.JobPageStarted(parentWidget());
    btnBootStart_->setText(Str(S_BTN_END_DOWN));
}

void UsbBootPage::Start(BatchBootRow& row, BOOT_OPERATION op)
{
    station_->StartRow(row, op);
}

TfraBatchBoot_Item* UsbBootPage::ItemById(unsigned id) const
{
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

TfraBatchBoot_Item* UsbBootPage::Item(const std::string& device) const
{
    for (const auto& [id, item] : items_)
        if (item->Row().Device() == device)
            return item;
    return nullptr;
}

void UsbBootPage::RowAdded(const std::shared_ptr<BatchBootRow>& row)
{
    // The row calls back through Start, which hands the row and operation to the station.
    auto* item = new TfraBatchBoot_Item(row, [this](BatchBootRow& r, BOOT_OPERATION op) { Start(r, op); },
                                        scrlbxBootInfo1_->widget());
    // A new row takes the erase right currently held by the station, not only the next card
    // application.
    item->ApplyEraseRight(station_->Rights().mpuErase);
    rowsLayout_->insertWidget(rowsLayout_->count() - 1, item);
    items_[row->Id()] = item;
}

void UsbBootPage::RowRemoved(const std::shared_ptr<BatchBootRow>& row)
{
    if (TfraBatchBoot_Item* item = ItemById(row->Id())) {
        // The id leaves the map before the widget goes, so reports still queued for it are dropped
        // by ItemById.
        items_.erase(row->Id());
        // deleteLater defers the delete to the event loop; hide takes the row off the screen at
        // once.
        item->deleteLater();
        item->hide();
    }
    // The remaining rows renumber after each removal.
    for (auto& [id, item] : items_)
        item->Renumber();
}

void UsbBootPage::StationLog(const std::string& text)
{
    form_.SetStatusMessage(Utf8(text));
}

// Worker reports: queued to this thread, dropped when the row is gone by then.
void UsbBootPage::RowProgress(BatchBootRow& row, int percent)
{
    // The lambda captures the row id, not the row, because the row may be gone when it runs on
    // this thread.
    PostToGuiThread(this, [this, id = row.Id(), percent] {
        if (auto* item = ItemById(id))
            item->ShowProgress(percent);
    });
}

void UsbBootPage::RowStatus(BatchBootRow& row, const BOOT_ROW_STATUS& status)
{
    PostToGuiThread(this, [this, id = row.Id(), status] {
        if (auto* item = ItemById(id))
            item->ShowStatus(status);
    });
}

void UsbBootPage::RowRunning(BatchBootRow& row, bool running)
{
    PostToGuiThread(this, [this, id = row.Id(), running] {
        if (auto* item = ItemById(id))
            item->ShowRunning(running);
    });
}
