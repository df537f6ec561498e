#pragma once
// The page "USB下载" (tabBootDev): the boot image (edtBootPath, btnBootOpen), the automatic
// mode (btnBootStart), chkAllowReDown (from the settings, never editable) and the scroll box
// scrlbxBootInfo1 with one row per boot device. The station (core) does the work; the page
// shows its rows, forwards the buttons, follows device arrival and removal and applies the
// card's three rights.
#include "boot/usbbootdevices.h"
#include "boot/usbbootstation.h"

#include <QWidget>

#include <map>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TfraBatchBoot_Item;
class TfrmMainForm;

class UsbBootPage : public QWidget, public UsbBootStationOwner {
    Q_OBJECT
public:
    UsbBootPage(TfrmMainForm& form, QWidget* parent);
    ~UsbBootPage() override;

    // Puts the page into the tab sheet: prepares the library, analyses the saved image, lists
    // the devices and starts following arrivals.
    static UsbBootPage* Install(TfrmMainForm& form, QWidget* sheet);

    void btnBootOpenClick();
    void btnBootStartClick();
    // Analyses path as btnBootOpen does after the dialog; the result goes to the status panel.
    bool OpenImage(const QString& path);
    // Takes the card's rights (after every application of the card to the window).
    void ApplyCard();

    UsbBootStation& Station() { return *station_; }
    TfraBatchBoot_Item* Item(const std::string& device) const;
    int ItemCount() const { return static_cast<int>(items_.size()); }

    // UsbBootStationOwner: rows come and go on this thread; worker reports are queued here.
    void RowAdded(const std::shared_ptr<BatchBootRow>& row) override;
    void RowRemoved(const std::shared_ptr<BatchBootRow>& row) override;
    void StationLog(const std::string& text) override;
    void RowProgress(BatchBootRow& row, int percent) override;
    void RowStatus(BatchBootRow& row, const BOOT_ROW_STATUS& status) override;
    void RowRunning(BatchBootRow& row, bool running) override;

private:
    void FollowCard();
    TfraBatchBoot_Item* ItemById(unsigned id) const;
    void Start(BatchBootRow& row, BOOT_OPERATION op);

    TfrmMainForm& form_;
    QLineEdit* edtBootPath_;
    QPushButton* btnBootOpen_;
    QPushButton* btnBootStart_;
    QCheckBox* chkAllowReDown_;
    QScrollArea* scrlbxBootInfo1_;
    QVBoxLayout* rowsLayout_;
    std::map<unsigned, TfraBatchBoot_Item*> items_;
    std::unique_ptr<UsbBootStation> station_;
    std::unique_ptr<BootDeviceMonitor> monitor_;
};
