#pragma once
// The read-configuration page (tsReadConfig) and the application-key page (tabAppKeyDownload)
// as the main window hosts them: both share the window's list lock; while one of them runs,
// the window's start controls are locked, the download page's start button and the other
// page's start button are disabled and the page holds the page control; the key page reaches
// the online server through the window's authorisation card and stops when that card is
// removed.
#include <QObject>
#include <QPointer>

#include <mutex>
#include <string>

class AppKeyPage;
class QTabWidget;
class QWidget;
class ReadConfigPage;
class TfrmMainForm;

class AppDataPages : public QObject {
    Q_OBJECT
public:
    // Puts both pages in place of their placeholder tab sheets (same name, caption and place).
    static AppDataPages* Install(TfrmMainForm& form, QTabWidget* pages);
    ~AppDataPages() override;

    ReadConfigPage* ReadConfig() const;
    AppKeyPage* AppKey() const;

    // The window closes: both pages stop their jobs and wait for them; no server request is
    // made afterwards.
    void Close();

private:
    explicit AppDataPages(TfrmMainForm& form);

    void ReadConfigRunning(bool running);
    void AppKeyRunning(bool running);
    // Locks or unlocks the window for a page; ownButton stays usable as the page's stop button.
    void PageRunning(QWidget* page, const char* ownButton, const char* otherButton, bool running);
    // The key page's server request, on the window's thread.
    int ServerExchange(std::string& body, const std::string& operation, std::string& error);
    // After each card poll that changed the card: no card in use stops the key download.
    void CardApplied();

    TfrmMainForm& form_;
    std::mutex listLock_;
    QPointer<ReadConfigPage> readConfig_;
    QPointer<AppKeyPage> appKey_;
    bool closed_ = false;
};
