/*
 * Starts the program's Qt side in one of four ways: the main window, the main window preset from a
 * parsed command line, a lone error box, or a download progress dialog. When these functions
 * create the application, it is a ToolApplication, which turns exceptions escaping an event
 * handler into an error box, and it gets its name, icon and Qt translation from
 * PrepareApplication. SIGINT and SIGTERM only set a flag, which a 100 ms timer on the window's
 * thread checks before closing the window or modal box normally.
 */
#include "ui/shell/windowmain.h"

#include "common/strings.h"
#include "mes/mescheck.h"
#include "package/packagedocument.h"
#include "ui/jobs/progressdlg.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/qttranslations.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <typeinfo>

// The window icon lives in the user-interface library's resources.
void InitUiResources()
{
    // Resources compiled into a library must be registered explicitly, outside any namespace,
    // before ":/icons/tdtool.png" can be loaded.
    Q_INIT_RESOURCE(tdui);
}

namespace {

// An exception that reaches the event loop is shown instead of ending the program.
class ToolApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            // After the box is shown, returning false reports the event as unhandled and lets the
            // loop carry on.
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            ErrorBox(QApplication::activeWindow(), ExceptionBoxText(typeid(error), error.what()));
        } catch (...) {
            ErrorBox(QApplication::activeWindow(), ExceptionBoxText(nullptr, ""));
        }
        return false;
    }
};

void PrepareApplication(QApplication& app)
{
    InitUiResources();
    app.setApplicationName(Str(StringId::S_APP_TITLE));
    app.setWindowIcon(QIcon(":/icons/tdtool.png"));
    // A missing translation file is ignored, and Qt's texts then stay English.
    InstallQtTranslations(app);
}

// Under the C standard, a volatile sig_atomic_t is the kind of object a signal handler may write.
// Only CatchCloseSignals resets it.
volatile std::sig_atomic_t g_closeRequested = 0;

void OnCloseSignal(int)
{
    g_closeRequested = 1;
}

// Ctrl-C or SIGTERM closes the window the normal way, so the settings are written and the
// exit code is the window's. The handler only sets a flag (installed before the window is
// built, so an early signal is not lost); a timer on the window's thread looks at it.
void CatchCloseSignals()
{
    g_closeRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void CloseOnSignals(QWidget& window, QTimer& poll)
{
    // The lambda holds the window by reference. The callers declare signalPoll after form, so the
    // timer is destroyed first.
    QObject::connect(&poll, &QTimer::timeout, &window, [&window] {
        if (g_closeRequested)
            window.close();
    });
    poll.start(100);
}

QString JoinedLines(const std::vector<std::string>& lines)
{
    QStringList joined;
    for (const std::string& line : lines)
        joined << QString::fromStdString(line);
    // Joined with '\n' and no trailing newline; an empty list gives an empty string.
    return joined.join('\n');
}

void ChooseFromList(QComboBox* box, const std::string& text)
{
    // An empty text keeps the current choice, while a text not in the list gives findText's -1,
    // which clears the selection.
    if (!text.empty())
        box->setCurrentIndex(box->findText(QString::fromStdString(text)));
}

void SetBox(QWidget& window, const char* name, bool checked)
{
    if (auto* box = window.findChild<QCheckBox*>(name))
        box->setChecked(checked);
}

} // namespace

int RunMainWindow(int argc, char** argv, const std::vector<std::string>& args)
{
    CatchCloseSignals();
    ToolApplication app(argc, argv);
    PrepareApplication(app);
    TfrmMainForm form;
    std::error_code ec;
    // Only a single argument naming a regular file is opened; the error_code overload keeps a bad
    // path from throwing. The exit code is the form's result code, not what app.exec() returns.
    if (args.size() == 1 && std::filesystem::is_regular_file(args[0], ec))
        form.OpenPackageFile(args[0]);
    QTimer signalPoll;
    CloseOnSignals(form, signalPoll);
    form.show();
    app.exec();
    return form.ResultCode();
}

int RunMainWindowAfterCommandLine(int argc, char** argv, const COMMAND_LINE_WINDOW& start)
{
    CatchCloseSignals();
    ToolApplication app(argc, argv);
    PrepareApplication(app);
    TfrmMainForm form;
    std::error_code ec;
    if (!start.package.empty() && std::filesystem::is_regular_file(start.package, ec))
        form.OpenPackageFile(start.package);
    if (!start.serialPort.empty()) {
        // A serial port on the command line switches the bar from network to serial before the
        // port is chosen.
        form.Comm()->SetUseNetwork(false);
        form.Comm()->ChoosePort(QString::fromStdString(start.serialPort));
    }
    ChooseFromList(form.Comm()->BaudRates(), start.baudRate);
    SetBox(form, "chkSettime", start.setClock);
    SetBox(form, "chkRebuildFileSys", start.deleteAllApps);
    form.SetResultCode(start.resultCode);
    form.SetMessageBoxesEnabled(true);
    QTimer signalPoll;
    CloseOnSignals(form, signalPoll);
    form.show();
    if (!start.refusals.empty()) {
        const QString text = JoinedLines(start.refusals);
        // Queued so that the box opens once the event loop runs, after the window has been shown.
        QTimer::singleShot(0, &form, [&form, text] { form.Error(text); });
    }
    app.exec();
    return form.ResultCode();
}

void ShowRefusalBox(int argc, char** argv, const std::vector<std::string>& refusals)
{
    CatchCloseSignals();
    std::unique_ptr<ToolApplication> ownApp;
    // An existing application is reused; only one created here is prepared, and it is destroyed on
    // return.
    if (!QApplication::instance()) {
        ownApp = std::make_unique<ToolApplication>(argc, argv);
        PrepareApplication(*ownApp);
    }
    QTimer signalPoll;
    // With no window, the flag closes whichever modal box is active, which ends ErrorBox's own
    // loop.
    QObject::connect(&signalPoll, &QTimer::timeout, [] {
        if (g_closeRequested)
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
    });
    signalPoll.start(100);
    ErrorBox(nullptr, JoinedLines(refusals));
}

int RunDownloadWithProgressDialog(int argc, char** argv, PackageDocument& document,
                                  const PROGRESS_DIALOG_DOWNLOAD& request)
{
    std::unique_ptr<ToolApplication> ownApp;
    if (!QApplication::instance()) {
        ownApp = std::make_unique<ToolApplication>(argc, argv);
        PrepareApplication(*ownApp);
    }
    CMesCheck mes;
    mes.InitData();   // a failure is remembered and reported by the database step
    THREAD_PARAM job;
    LinkInitSerialByName(&job.link, request.serialPort.c_str(), request.baudRate);
    job.setClock = request.setClock;
    job.deleteAllUserFiles = request.deleteAllApps;
    job.setCid = request.setCid;
    job.syncDatabase = request.syncDatabase;
    job.packageName = document.PackageFileName();
    job.packageDigest = document.DigestText();
    TfrmProcessDlg dialog(nullptr, document.Tree(), &mes, &job, request.showResultBoxes);
    dialog.exec();
    return dialog.Outcome();
}
