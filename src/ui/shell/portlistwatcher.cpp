#include "ui/shell/portlistwatcher.h"

#include "link/portdiscovery.h"

#include <QCoreApplication>
#include <QPointer>

PortListWatcher* PortListWatcher::Instance()
{
    static QPointer<PortListWatcher> instance;
    if (!instance)
        instance = new PortListWatcher(QCoreApplication::instance());
    return instance;
}

PortListWatcher::PortListWatcher(QObject* parent) : QObject(parent)
{
    // The monitor calls back on its own thread; the report is queued to this object's thread.
    monitor_ = std::make_unique<PortMonitor>([this](const std::string& port, bool arrived) {
        QString name = QString::fromStdString(port);
        QMetaObject::invokeMethod(
            this, [this, name, arrived] { emit PortsChanged(name, arrived); },
            Qt::QueuedConnection);
    });
}

PortListWatcher::~PortListWatcher()
{
    // Stops the monitor's thread before the object it reports to goes away.
    monitor_.reset();
}
