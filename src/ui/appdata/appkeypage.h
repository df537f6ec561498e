#pragma once
// The application-key page "应用密钥下载" (tabAppKeyDownload): every terminal on the serial
// ports gets a row job (PortRowsController) that serves the key requests of the terminal's
// application, relays them to the online server and reports the result; results go into the
// day's result log. The online server is reached through the main window (ServerRequest), as
// it holds the authorisation card.
#include "appdata/portrowscontroller.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class AppKeyPage : public QWidget, private PortRowsObserver, private PortRowsHost {
    Q_OBJECT
public:
    // The server exchange on the window's thread: body is the terminal's request and becomes
    // the server's answer; operation "0005" or "0007"; 1 on success, 0 with errorText.
    using ServerExchange =
        std::function<int(std::string& body, const std::string& operation, std::string& errorText)>;

    AppKeyPage(std::mutex& listLock, ServerExchange server, QWidget* parent = nullptr);
    ~AppKeyPage() override;

    bool Running() const;
    // Stops a running download (the authorisation card was removed, the window closes).
    void StopDownload();
    // Stops every row job and waits for all of them (the window closes).
    void Close();

signals:
    void runningChanged(bool running);
    void informationRaised(const QString& text);
    void errorRaised(const QString& text);
    // The window's status line: cleared after each server answer.
    void statusLineCleared();

private:
    void RowAdded(const PORT_ROW_VIEW& row) override;
    void RowChanged(const PORT_ROW_VIEW& row) override;
    void RowRemoved(uint64_t row) override;
    void RunningChanged(bool running) override;
    int ServerRequest(std::string& body, const std::string& operation) override;
    void ClearStatusLine() override;

    void BuildControls();
    // Processes window events until every row job has ended.
    void WaitForJobs();
    void btnDownloadKeyClick();
    void ShowRow(const PORT_ROW_VIEW& row);
    QTreeWidgetItem* ItemOf(uint64_t row) const;

    ServerExchange server_;
    std::unique_ptr<PortRowsController> controller_;
    QTimer portTimer_;
    QCheckBox* chkAppId_ = nullptr;
    QComboBox* cbbAPPID_ = nullptr;
    QPushButton* btnDownloadKey_ = nullptr;
    QTreeWidget* lvPorts_ = nullptr;
};
