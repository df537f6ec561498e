#pragma once
// The page "密码清除" (placed into the tab sheet TabSheetClearPassword): PED unlock, password
// clear, CAPK clear and file-system format on the terminal chosen in the communication bar,
// authorised by the card (RunMaintenance in core). btnCleanPSW1 on the download page is a second
// password-clear button. The card rights enable the buttons (the card window applies them by
// object name). The terminal is reached as the identity write reaches it, including the
// automatic port of the identity page ("chkAutoCOM"). An operation runs on a thread of its own;
// its status texts and its final box come back to the window through the owner interface, and
// the sheet stays disabled until it has ended.
#include "auth/maintenance.h"
#include "ui/shell/pagework.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>

class MaintenanceAuthority;
class QPushButton;
class TfrmMainForm;

class MaintenancePage : public QWidget, public PageWork, private MaintenanceOwner {
    Q_OBJECT
public:
    MaintenancePage(TfrmMainForm& form, QWidget* sheet);
    ~MaintenancePage() override;

    // Puts the page into the tab sheet and wires btnCleanPSW1 of the download page.
    static MaintenancePage* Install(TfrmMainForm& form, QWidget* sheet);

    // The button handlers: RunMaintenance with the operation's index (1..4).
    void RunOperation(int index);
    bool Running() const { return running_; }

    // PageWork: a running operation stops before the card is asked, when it is not that far yet.
    void StopWork() override { stop_ = 1; }
    bool WorkRunning() const override { return running_; }

signals:
    // An operation ended (its box has been shown).
    void operationEnded(bool ok);

private:
    // MaintenanceOwner, from the operation's thread: queued to the window.
    void MaintenanceStatus(const std::string& text) override;
    void MaintenanceMessage(const std::string& text, bool error) override;

    QPushButton* AddButton(const char* name, const QString& caption, int index);
    bool ChooseTarget(MAINTENANCE_TARGET& target);
    void Finished(const MAINTENANCE_RESULT& result);

    TfrmMainForm& form_;
    QWidget* sheet_;
    std::unique_ptr<MaintenanceAuthority> authority_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    StopFlag stop_{0};
};
