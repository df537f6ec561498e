#pragma once
// Calls from worker threads into the user-interface thread. A job's synchronous owner calls
// ("send") wait for the answer; its notices ("post") return at once.
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

// Runs fn on the thread of context and returns its result; directly when already there. The
// context thread must not be waiting for the calling thread meanwhile.
template <typename Fn>
auto SendToGuiThread(QObject* context, Fn&& fn) -> decltype(fn())
{
    using Result = decltype(fn());
    if (QThread::currentThread() == context->thread())
        return fn();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(context, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Queues fn to the thread of context and returns at once.
template <typename Fn>
void PostToGuiThread(QObject* context, Fn&& fn)
{
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}
