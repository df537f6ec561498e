#pragma once
// Tells the windows when serial ports arrive or go away, so that their port lists follow
// plugged and unplugged adapters. One watcher serves the whole program; it runs the port
// layer's monitor and hands its reports to the user-interface thread.
#include <QObject>
#include <QString>

#include <memory>

class PortMonitor;

class PortListWatcher : public QObject {
    Q_OBJECT
public:
    // The program's watcher (created on first use, owned by the application object).
    static PortListWatcher* Instance();
    ~PortListWatcher() override;

signals:
    // Emitted on the user-interface thread.
    void PortsChanged(const QString& port, bool arrived);

private:
    explicit PortListWatcher(QObject* parent);
    std::unique_ptr<PortMonitor> monitor_;
};
