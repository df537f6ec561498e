#include "ui/shell/pagework.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

std::vector<PageWork*> PageWorkBelow(QObject& root)
{
    std::vector<PageWork*> work;
    for (QObject* child : root.findChildren<QObject*>()) {
        if (auto* page = dynamic_cast<PageWork*>(child))
            work.push_back(page);
    }
    return work;
}

} // namespace

void EndPageWork(QObject& root)
{
    const std::vector<PageWork*> work = PageWorkBelow(root);
    for (PageWork* page : work)
        page->StopWork();
    // The workers report their end (and may ask for something) through queued calls to this
    // thread: keep handling them until every page has seen its end. The timer wakes the loop
    // now and then in case a page's state changes without an event.
    QEventLoop loop;
    QTimer wake;
    wake.start(50);
    while (std::any_of(work.begin(), work.end(), [](const PageWork* page) { return page->WorkRunning(); }))
        loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}
