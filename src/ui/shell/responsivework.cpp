#include "ui/shell/responsivework.h"

#include <QEventLoop>

#include <system_error>
#include <thread>

void RunKeepingWindowResponsive(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        work();   // no thread to spare: the window waits, but the work still gets done
        return;
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}
