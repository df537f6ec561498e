/*
 * Helpers shared by the window tests. Scratch points TMPDIR and TDTOOL_HOME at a fresh temporary
 * tree and puts back the previous values when it is destroyed, so tests create it first and
 * destroy it last. ModalDriver checks every 10 ms for the active modal widget and answers it
 * through a queued call, using the queued file paths and dialog handlers in the order they were
 * queued. The driver and the window only run while WaitUntil pumps the event loop between its
 * checks. The remaining functions build files, search tree items and read the status panel.
 */
#include "guitestkit.h"

#include "link/portdiscovery.h"
#include "ui/shell/mainform.h"
#include "ui/shell/statuspanels.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace guitest {

Scratch::Scratch()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/tdtool-gui-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(Home());
    fs::create_directories(Tmp());
    fs::create_directories(root_ / "files");
    // Records whether each variable was set, and its old value, so the destructor can tell "unset"
    // apart from "set to an empty value".
    if (const char* old = std::getenv("TMPDIR")) {
        hadTmp_ = true;
        oldTmp_ = old;
    }
    if (const char* old = std::getenv("TDTOOL_HOME")) {
        hadHome_ = true;
        oldHome_ = old;
    }
    // The overwrite flag 1 replaces any existing value, so from here on anything that reads either
    // variable sees the scratch tree.
    setenv("TMPDIR", Tmp().c_str(), 1);
    setenv("TDTOOL_HOME", Home().c_str(), 1);
}

Scratch::~Scratch()
{
    // Both variables are restored before the tree is removed.
    if (hadTmp_)
        setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
        unsetenv("TMPDIR");
    if (hadHome_)
        setenv("TDTOOL_HOME", oldHome_.c_str(), 1);
    else
        unsetenv("TDTOOL_HOME");
    // The error_code overload of remove_all reports failure in ec instead of throwing, which would
    // be unwelcome inside a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Scratch::File(const std::string& name) const
{
    // Placed under root/files, apart from the Home() and Tmp() folders.
    return (root_ / "files" / name).string();
}

ModalDriver::ModalDriver()
{
    // Polls every 10 ms for as long as the driver lives.
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
    timer_.start(10);
}

QStringList ModalDriver::Texts() const
{
    QStringList texts;
    for (const Box& box : boxes_)
        texts << box.text;
    return texts;
}

// Handles at most one modal widget per tick and records which one it handled.
void ModalDriver::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (modal == handled_) {
        // A dialog that did not close when answered (its answer was refused) is answered again.
        if (sinceHandled_.elapsed() < 1000)
            return;
        // retry_ is reset to null for message boxes and plain dialogs, so only a file dialog that
        // stays open is answered again, at most once a second.
        if (retry_)
            QMetaObject::invokeMethod(modal, retry_, Qt::QueuedConnection);
        sinceHandled_.restart();
        return;
    }
    // handled_ is a QPointer, which clears itself when its widget is deleted, so a later modal
    // that reuses the same address is not mistaken for this one.
    handled_ = modal;
    sinceHandled_.start();
    retry_ = nullptr;
    // The answer runs from the event loop, not from this timer: an answer that opens another
    // modal box (a confirmation) must not block the timer that answers that box.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // The box is recorded before it is answered, so Boxes() also holds boxes a test never
        // waits for, in the order they appeared.
        boxes_.push_back({box->windowTitle(), box->text()});
        QPointer<QMessageBox> target(box);
        // The setting is copied now, so a later AnswerQuestions call does not change the answer
        // given to this box.
        const bool yes = answerYes_;
        // The QPointer check skips a box destroyed before the queued call runs. A box with a Yes
        // button gets Yes or No as configured; otherwise its default button is clicked; otherwise
        // the box is accepted.
        QMetaObject::invokeMethod(box, [target, yes] {
            if (!target)
                return;
            if (QAbstractButton* yesButton = target->button(QMessageBox::Yes))
                (yes ? yesButton : target->button(QMessageBox::No))->click();
            else if (QPushButton* button = target->defaultButton())
                button->click();
            else
                target->accept();
        }, Qt::QueuedConnection);
        return;
    }
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        QString path;
        // Takes the next queued path; with none queued, the path stays empty and the dialog is
        // cancelled.
        if (!files_.empty()) {
            path = files_.front();
            files_.pop_front();
        }
        QPointer<QFileDialog> target(files);
        // Kept in retry_ so that a dialog which refuses the choice and stays open gets the same
        // answer again a second later.
        retry_ = [target, path] {
            if (!target)
                return;
            if (path.isEmpty()) {
                target->reject();
                return;
            }
            // Typed into the name box, as an operator would; the list of the folder loads
            // in the background and may not show the file yet.
            QFileInfo info(path);
            // Switches to the folder first, then types only the file name.
            target->setDirectory(info.absolutePath());
            if (auto* name = target->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(info.fileName());
            else
                target->selectFile(path);
            static_cast<QDialog*>(target.data())->accept();   // QFileDialog::accept checks the choice
        };
        QMetaObject::invokeMethod(files, retry_, Qt::QueuedConnection);
        return;
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog)
        return;
    QPointer<QDialog> target(dialog);
    // With no handler queued, an unexpected dialog is rejected, so a test does not block on it.
    if (dialogs_.empty()) {
        QMetaObject::invokeMethod(dialog, [target] { if (target) target->reject(); },
                                  Qt::QueuedConnection);
        return;
    }
    // Handlers are used one per dialog, in the order Then queued them.
    auto handler = std::move(dialogs_.front());
    dialogs_.pop_front();
    QMetaObject::invokeMethod(dialog, [target, handler] { if (target) handler(target); },
                              Qt::QueuedConnection);
}

void WriteFile(const std::string& path, const std::string& content)
{
    // The folder is created first; the file is then truncated and the bytes are written unchanged
    // in binary mode.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ElfApplication(size_t size)
{
    // At least 64 bytes, so the header writes below stay inside the buffer; for example, size 10
    // gives 64 bytes.
    std::string bytes(std::max<size_t>(size, 64), '\0');
    // Seeded with the size, so a given size always produces the same bytes.
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    // ELF identification: the magic number, followed by the class, data-encoding and version
    // bytes.
    const unsigned char header[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    bytes[16] = 0x02;   // executable
    // High byte of the two-byte type field, which is little-endian as the encoding byte above
    // declares.
    bytes[17] = 0x00;
    return bytes;
}

SimulatedTerminal::SimulatedTerminal(std::vector<std::string> extraArgs)
{
    // --pty and --quiet always come first, followed by the test's own arguments.
    std::vector<std::string> args{"--pty", "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    sim_ = std::make_unique<TdsimProcess>(args);
    if (!sim_->Started()) {
        error_ = sim_->Error();
        return;
    }
    // The port name is the alias registered for the pseudo-terminal path; an empty alias counts as
    // a failed start.
    portName_ = QString::fromStdString(PortAlias(sim_->Path()));
    started_ = !portName_.isEmpty();
    if (!started_)
        error_ = "no port alias for " + sim_->Path();
}

QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text, QTreeWidgetItem* parent)
{
    // Depth-first and pre-order, comparing column 0 only; the first match wins, so a duplicate
    // text that is deeper or later is never returned.
    std::function<QTreeWidgetItem*(QTreeWidgetItem*)> search = [&](QTreeWidgetItem* item) {
        if (item->text(0) == text)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            if (QTreeWidgetItem* found = search(item->child(i)))
                return found;
        return static_cast<QTreeWidgetItem*>(nullptr);
    };
    // With a parent given, the parent itself can match as well as anything below it.
    if (parent)
        return search(parent);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* found = search(tree->topLevelItem(i)))
            return found;
    return nullptr;
}

QStringList ChildTexts(QTreeWidgetItem* item)
{
    QStringList texts;
    // A null item gives an empty list.
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

void Select(QTreeWidget* tree, QTreeWidgetItem* item)
{
    tree->setCurrentItem(item);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before any event is processed, so a condition that is already true
    // returns at once. Each round then processes events for up to 20 ms and sleeps 5 ms; timers
    // and queued calls, such as ModalDriver's, only run inside these rounds.
    while (!condition()) {
        // The deadline is checked only after a failed test, so the condition gets one more look
        // after the last round of events before false is returned.
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QString StatusText(TfrmMainForm& form)
{
    return form.Status()->Message();
}

} // namespace guitest
