/*
 * Lets worker threads ask the operator a question and block until it is answered, while the boxes
 * live on the owner's thread. Ask records a PENDING entry under mutex_, queues Open onto this
 * object's thread and waits on answered_. Open shows a non-modal box whose finished signal calls
 * Answer. Release marks matching entries answered with Retry, wakes the waiters and closes their
 * boxes. refuseAll_ and refusedPorts_ make later Ask calls return Retry at once until Allow clears
 * them.
 */
#include "ui/pcba/pcbaquestionboxes.h"

#include "ui/shell/displaytext.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include <vector>

PcbaQuestionBoxes::PcbaQuestionBoxes(QWidget* owner) : QObject(owner), owner_(owner)
{
}

PcbaQuestionBoxes::~PcbaQuestionBoxes()
{
    // Refuses every port and answers every pending entry with Retry, waking workers still blocked
    // in Ask.
    Release("");
}

bool PcbaQuestionBoxes::Refused(const std::string& port) const
{
    return refuseAll_ || refusedPorts_.count(port) != 0;
}

PcbaAnswer PcbaQuestionBoxes::Ask(const std::string& port, const PCBA_QUESTION& question,
                                  const PcbaBoxOpened& opened)
{
    auto pending = std::make_shared<PENDING>();
    pending->port = port;
    {
        std::lock_guard lock(mutex_);
        // The refusal check and the push share one lock, so a Release cannot fall between them and
        // miss this entry.
        if (Refused(port))
            return PcbaAnswer::Retry;
        pending_.push_back(pending);
    }
    // Queued so Open runs on this object's thread even though Ask is called on a worker.
    QMetaObject::invokeMethod(
        this, [this, pending, question, opened] { Open(pending, question, opened); },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // The wait ends through Answer or Release. The asking thread removes its own entry while still
    // holding the lock.
    answered_.wait(lock, [&] { return pending->answered; });
    pending_.remove(pending);
    return pending->answer;
}

void PcbaQuestionBoxes::Open(const std::shared_ptr<PENDING>& pending, const PCBA_QUESTION& question,
                             const PcbaBoxOpened& opened)
{
    {
        std::lock_guard lock(mutex_);
        // A Release that ran before this queued call has already answered the entry, so no box is
        // opened.
        if (pending->answered)
            return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, DisplayText(question.caption), DisplayText(question.text),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner_);
    box->setObjectName("PcbaQuestionBox");
    box->setProperty("port", QString::fromStdString(pending->port));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->button(QMessageBox::Yes)->setText(Utf8(question.buttons[0]));
    box->button(QMessageBox::No)->setText(Utf8(question.buttons[1]));
    box->button(QMessageBox::Cancel)->setText(Utf8(question.buttons[2]));
    box->setDefaultButton(QMessageBox::No);
    // Yes maps to Pass and No to Error. Cancel, closing the window or a close by Release (no
    // clicked button) map to Retry.
    connect(box, &QMessageBox::finished, this, [this, pending, box] {
        const QMessageBox::StandardButton button = box->standardButton(box->clickedButton());
        Answer(pending, button == QMessageBox::Yes  ? PcbaAnswer::Pass
                        : button == QMessageBox::No ? PcbaAnswer::Error
                                                    : PcbaAnswer::Retry);
    });
    {
        std::lock_guard lock(mutex_);
        // Recorded under the lock so Release can find and close the box; the QPointer goes null
        // once the box deletes itself on close.
        pending->box = box;
    }
    box->show();
    opened();
}

void PcbaQuestionBoxes::Answer(const std::shared_ptr<PENDING>& pending, PcbaAnswer answer)
{
    {
        std::lock_guard lock(mutex_);
        // The first answer wins, so a box closed by Release after its entry was answered changes
        // nothing.
        if (pending->answered)
            return;
        pending->answered = true;
        pending->answer = answer;
    }
    answered_.notify_all();
}

void PcbaQuestionBoxes::Release(const std::string& port)
{
    std::vector<QPointer<QMessageBox>> boxes;
    {
        std::lock_guard lock(mutex_);
        // An empty port refuses everything and matches every pending entry.
        if (port.empty())
            refuseAll_ = true;
        else
            refusedPorts_.insert(port);
        for (const auto& pending : pending_) {
            if (!port.empty() && pending->port != port)
                continue;
            pending->answered = true;
            pending->answer = PcbaAnswer::Retry;
            boxes.push_back(pending->box);
        }
    }
    answered_.notify_all();
    // Boxes are closed only after the lock is released, because closing can emit finished, whose
    // handler calls Answer and locks mutex_ again.
    for (const QPointer<QMessageBox>& box : boxes) {
        if (box)
            box->close();
    }
}

void PcbaQuestionBoxes::Allow(const std::string& port)
{
    std::lock_guard lock(mutex_);
    // Allow("") clears the global refusal and every per-port refusal.
    if (port.empty()) {
        refuseAll_ = false;
        refusedPorts_.clear();
    } else {
        refusedPorts_.erase(port);
    }
}
