#pragma once
// Helpers of the window tests: a private tool home and temporary directory, a driver that
// answers the modal boxes and dialogs the window opens, files the task tree admits, the
// simulated terminal on a pseudo-terminal that the port list shows as "COMn", and finding
// controls by object name.
#include "support/tdsim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmMainForm;

namespace guitest {

namespace fs = std::filesystem;

// TDTOOL_HOME and TMPDIR point into a fresh directory while the object lives.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path Home() const { return root_ / "home"; }
    fs::path Tmp() const { return root_ / "tmp"; }
    // An operator's file or folder (outside the temporary directory).
    std::string File(const std::string& name) const;

private:
    fs::path root_;
    std::string oldTmp_;
    std::string oldHome_;
    bool hadTmp_ = false;
    bool hadHome_ = false;
};

// Answers modal widgets as they appear: every message box is recorded (caption and text)
// and closed (questions with the configured answer, other boxes with their default button);
// file dialogs take the queued paths; other dialogs go to the queued handlers. Anything
// unexpected is rejected, so a test never hangs on a dialog.
class ModalDriver : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString caption;
        QString text;
    };

    ModalDriver();
    void AnswerQuestions(bool yes) { answerYes_ = yes; }
    void ChooseFile(const QString& path) { files_.push_back(path); }
    void CancelFileDialog() { files_.push_back(QString()); }
    void Then(std::function<void(QDialog*)> handler) { dialogs_.push_back(std::move(handler)); }

    const std::vector<Box>& Boxes() const { return boxes_; }
    QStringList Texts() const;
    bool Saw(const QString& text) const { return Texts().contains(text); }
    void Clear() { boxes_.clear(); }
    bool Idle() const { return files_.empty() && dialogs_.empty(); }

private:
    void Poll();
    QTimer timer_;
    bool answerYes_ = true;
    std::deque<QString> files_;
    std::deque<std::function<void(QDialog*)>> dialogs_;
    std::vector<Box> boxes_;
    QPointer<QWidget> handled_;
    QElapsedTimer sinceHandled_;
    std::function<void()> retry_;
};

// Writes a file, creating its folder.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// An unsigned ELF executable of size bytes (the tree admits it as an application).
std::string ElfApplication(size_t size);

// The simulator on a pseudo-terminal, registered in the tool home as a serial port.
class SimulatedTerminal {
public:
    explicit SimulatedTerminal(std::vector<std::string> extraArgs = {});
    bool Started() const { return started_; }
    const std::string& Error() const { return error_; }
    // "COMn"
    const QString& PortName() const { return portName_; }
    TdsimProcess& Process() { return *sim_; }

private:
    std::unique_ptr<TdsimProcess> sim_;
    QString portName_;
    bool started_ = false;
    std::string error_;
};

template <typename T>
T* Find(QWidget* window, const char* name)
{
    return window->findChild<T*>(name);
}

// The item whose text is text, searched depth first below parent (or the whole tree).
QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text, QTreeWidgetItem* parent = nullptr);
// The texts of an item's children.
QStringList ChildTexts(QTreeWidgetItem* item);
// Selects the item (the current item of its tree).
void Select(QTreeWidget* tree, QTreeWidgetItem* item);

// Runs the event loop until condition holds or timeoutMs passes; returns the condition.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// The message panel of the status bar.
QString StatusText(TfrmMainForm& form);

} // namespace guitest
