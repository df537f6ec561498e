#pragma once
// The main window "终端下载工具_V<version>": the communication bar, the page control with the
// download page "下载" and the pages of the other subsystems (present, hidden at start-up),
// the status bar with the clock and the message panel, the settings, the running state shared
// by the pages that run jobs (locked start controls, the page lock), the open package, and the
// window's own link for short exchanges with a terminal.
#include "link/commlink.h"
#include "mes/mescheck.h"
#include "package/packagedocument.h"
#include "ui/shell/baseform.h"

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class AppDataPages;
class CardWindow;
class CommBar;
class DownloadPage;
class QTabWidget;
class StatusPanels;

class TfrmMainForm : public QMainWindow, public TfrmBaseForm, public PackageUi {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 730;
    static constexpr int kMinimumHeight = 558;

    explicit TfrmMainForm(QWidget* parent = nullptr);
    ~TfrmMainForm() override;

    // Information and error boxes appear only while message boxes are enabled (a command-line
    // run can switch them off); questions are always asked.
    bool MessageBoxesEnabled() const { return messageBoxesEnabled_; }
    void SetMessageBoxesEnabled(bool enabled) { messageBoxesEnabled_ = enabled; }
    void Information(const QString& text);
    void Error(const QString& text);
    bool Question(const QString& text, bool noIsDefault);

    // PackageUi: the package and the task tree report through the window.
    bool AskYesNo(const std::string& question, bool noIsDefault) override;
    void ShowError(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowPackageDigest(const std::string& statusText) override;
    void ShowPackagePath(const std::string& path) override;
    void ShowDeleteAllApps(bool deleteAllApps) override;

    PackageDocument& Document() { return document_; }
    CMesCheck& Mes() { return mes_; }
    CommBar* Comm() const { return comm_; }
    StatusPanels* Status() const { return status_; }
    QTabWidget* Pages() const { return pages_; }
    DownloadPage* Download() const { return downloadPage_; }
    void SetStatusMessage(const QString& text);
    // The authorisation card (poll, rights applied to the controls) and its part of the window
    // caption, which stands between the base caption and the open package's path.
    CardWindow* Card() const { return card_; }
    // The read-configuration and application-key pages.
    AppDataPages* AppData() const { return appData_; }
    void SetCardCaption(const QString& text);
    void ClearStatusMessage() { SetStatusMessage(QString()); }

    // The result code of the run (the exit code).
    int ResultCode() const { return resultCode_; }
    void SetResultCode(int code) { resultCode_ = code; }

    // The program's single argument: a package to open.
    bool OpenPackageFile(const std::string& path) { return document_.OpenPackage(path); }

    void LoadSettings();
    void SaveSettings();
    // Other/FlowNum: the pattern a flow number must match.
    const std::string& FlowNumberPattern() const { return flowNumberPattern_; }

    // Running state of the job pages: a job of page started (controls locked, page in use)
    // or the last job of the page in use ended (page cleared, controls unlocked).
    void JobPageStarted(QWidget* page);
    void JobPageEnded();
    bool Busy() const { return busy_; }
    QWidget* PageInUse() const { return pageInUse_; }
    // A page whose workers run keeps the page control on itself until it unlocks it; the
    // other pages' controls stay as they are.
    void LockPageControl(QWidget* page) { pageInUse_ = page; }
    void UnlockPageControl() { pageInUse_ = nullptr; }

    // The window's own link: opened on the chosen port (115200 bit/s) or network terminal, with
    // the message of a missing choice or a failed open. Disconnect closes it.
    bool ConnectTerminal();
    void DisconnectTerminal();
    COMM_LINK* Link() { return &link_; }

    // The window closes: every page's running work is stopped and its worker waited for, the
    // card is no longer polled and no box is shown any more. Called again, it does nothing.
    void EndRunningWork();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void BuildPages();
    void AddHiddenPage(const char* name);
    void PageControlChanging(int index);
    void LockStartControls();
    void UnlockStartControls();
    void ApplyCardToWindow();
    void ReadEndImei();
    template <typename T> T* Control(const char* name) const { return findChild<T*>(name); }

    PackageDocument document_;
    CMesCheck mes_;
    COMM_LINK link_{};
    CommBar* comm_ = nullptr;
    QTabWidget* pages_ = nullptr;
    DownloadPage* downloadPage_ = nullptr;
    StatusPanels* status_ = nullptr;
    CardWindow* card_ = nullptr;
    AppDataPages* appData_ = nullptr;
    QTimer timer1_;
    QString baseCaption_;
    QString cardCaption_;
    QString packageCaption_;
    std::string flowNumberPattern_ = "*";
    uint64_t endImei_ = 0;
    bool messageBoxesEnabled_ = true;
    int resultCode_ = 0;
    bool busy_ = false;
    QWidget* pageInUse_ = nullptr;
    bool revertingPage_ = false;
    bool closed_ = false;
    bool workEnded_ = false;
};
