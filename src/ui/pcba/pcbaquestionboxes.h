#pragma once
// The operator questions of the PCBA page as boxes that do not block each other: a worker
// asks on its own thread, the box opens on the window's thread (yes / no / cancel relabelled
// PASS / ERROR / RETRY, the second button the default), and the worker waits until that box is
// answered. Several boxes may be open at once, one per asking port; the window stays usable,
// so the operator can stop the test while boxes are open.
//
// Before workers are awaited, Release answers their open boxes with RETRY (the board asks
// again; no verdict is invented) and refuses further questions of those ports until Allow.
#include "pcba/pcbaquestion.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class QMessageBox;
class QWidget;

class PcbaQuestionBoxes : public QObject {
    Q_OBJECT
public:
    // The boxes are owned by owner and open on its thread.
    explicit PcbaQuestionBoxes(QWidget* owner);
    ~PcbaQuestionBoxes() override;

    // On a worker thread: opens the box, calls opened() once it is up and returns the answer.
    PcbaAnswer Ask(const std::string& port, const PCBA_QUESTION& question, const PcbaBoxOpened& opened);
    // On the owner's thread: answers the open boxes of port (every port when empty) with
    // RETRY, closes them and refuses new questions of that port until Allow(port).
    void Release(const std::string& port);
    void Allow(const std::string& port);

private:
    struct PENDING {
        std::string port;
        bool answered = false;
        PcbaAnswer answer = PcbaAnswer::Retry;
        QPointer<QMessageBox> box;
    };

    void Open(const std::shared_ptr<PENDING>& pending, const PCBA_QUESTION& question,
              const PcbaBoxOpened& opened);
    void Answer(const std::shared_ptr<PENDING>& pending, PcbaAnswer answer);
    bool Refused(const std::string& port) const;

    QWidget* owner_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::list<std::shared_ptr<PENDING>> pending_;
    std::set<std::string> refusedPorts_;
    bool refuseAll_ = false;
};
