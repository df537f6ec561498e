/*
 * Builds the editing page for the Q7 download: one dynamic group and kQ7StaticGroups static groups
 * of check box and edit box pairs, plus clock, batch workbook, certificate folder and start/end
 * controls. A single table of box definitions (DynamicBoxes, StaticBoxes, AllBoxes) drives both
 * the building of the widgets and the copying between widgets and Q7_PAGE_VALUES, so names and
 * fields stay matched. Start copies the boxes into values, then runs CQ7Down on a worker thread.
 * The worker reports through the Q7DownOwner callbacks, which post to the GUI thread, and RunEnded
 * joins the thread and restores the window.
 */
#include "ui/barcode/q7page.h"

#include "barcode/q7amount.h"
#include "barcode/q7logo.h"
#include "barcode/q7workbook.h"
#include "common/places.h"
#include "common/strings.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/controlsizes.h"

#include <algorithm>

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <functional>

namespace {

// A box is made wide enough for its length limit, up to this many characters.
constexpr int kWidestUsualText = 32;

using enum StringId;
using BoxOf = std::function<Q7_BOX&(Q7_PAGE_VALUES&)>;

// Every check box and edit box of the page with the value it stands for.
struct BOX_DEF {
    std::string check;
    std::string edit;
    int maxLength;  // 0: no limit
    BoxOf box;
};

// Lists the dynamic group in display order; each entry's edit name is also the key of its pair in
// pairs_, and its accessor returns the matching field of Q7_PAGE_VALUES.
std::vector<BOX_DEF> DynamicBoxes()
{
    using V = Q7_PAGE_VALUES;
    // Wraps a pointer to member so that the accessor returns a reference into whatever
    // Q7_PAGE_VALUES it is handed; Values writes through it and ShowValues reads through it.
    auto member = [](Q7_BOX V::*field) { return BoxOf([field](V& v) -> Q7_BOX& { return v.*field; }); };
    return {
        {"chkMerchantID", "edtMerchantID", 15, member(&V::merchantId)},
        {"chkContent", "edtContent", 0, member(&V::content)},
        {"chkAcquireID", "edtAcquireID", 11, member(&V::acquireId)},
        {"chkTradeAmount", "edtTradeAmount", kQ7AmountMaxLength, member(&V::tradeAmount)},
        {"chkPayTimeout", "edtPayTimeout", 10, member(&V::payTimeout)},
        {"chkNoticeAddress", "edtNoticeAddress", 56, member(&V::noticeAddress)},
        {"chkMerchantType", "edtMerchantType", 4, member(&V::merchantType)},
        {"chkBusinessCode", "edtBusinessCode", 11, member(&V::businessCode)},
        {"chkBillNumber", "edtBillNumber", 64, member(&V::billNumber)},
        {"chkTerminalId", "edtTerminalId", 8, member(&V::terminalId)},
        {"chkMerchantNum", "edtMerchantNum", 30, member(&V::merchantNum)},
        {"chkStoresNo", "edtStoresNo", 30, member(&V::storesNo)},
        {"chkPayLogoBmp0", "edtPayLogoPath0", 0, member(&V::payLogo0)},
        {"chkAcquirerName0", "edtAcquirerName0", 20, member(&V::acquirerName0)},
        {"chkMerchantName0", "edtMerchantName0", 20, member(&V::merchantName0)},
    };
}

// Static groups are numbered from 1 but stored from index 0: for number 2 the names end in "2" and
// the accessors reach statics[1], so number must lie in 1..kQ7StaticGroups.
std::vector<BOX_DEF> StaticBoxes(int number)
{
    const std::string n = std::to_string(number);
    const int g = number - 1;
    auto member = [g](Q7_BOX Q7_STATIC_GROUP::*field) {
        return BoxOf([g, field](Q7_PAGE_VALUES& v) -> Q7_BOX& { return v.statics[g].*field; });
    };
    return {
        {"chkPayAddress" + n, "edtPayAddress" + n, 0, member(&Q7_STATIC_GROUP::payAddress)},
        {"chkPayLogoBmp" + n, "edtPayLogoPath" + n, 0, member(&Q7_STATIC_GROUP::payLogo)},
        {"chkAcquirerName" + n, "edtAcquirerName" + n, 20, member(&Q7_STATIC_GROUP::acquirerName)},
        {"chkMerchantName" + n, "edtMerchantName" + n, 20, member(&Q7_STATIC_GROUP::merchantName)},
    };
}

// Dynamic boxes come first, then groups 1..kQ7StaticGroups. Values and ShowValues look up every
// edit name here with pairs_.at, which throws if a name was never added by the constructor.
std::vector<BOX_DEF> AllBoxes()
{
    std::vector<BOX_DEF> all = DynamicBoxes();
    for (int n = 1; n <= kQ7StaticGroups; ++n) {
        const std::vector<BOX_DEF> group = StaticBoxes(n);
        all.insert(all.end(), group.begin(), group.end());
    }
    return all;
}

// A prefix test: rfind from position 0 matches only at the start, so "edtPayLogoPath0" and
// "edtPayLogoPath3" both count.
bool IsLogoPath(const std::string& edit)
{
    return edit.rfind("edtPayLogoPath", 0) == 0;
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

} // namespace

Q7Page* Q7Page::Install(TfrmMainForm& form, QWidget* sheet)
{
    // Without a sheet nothing is built and the caller gets nullptr.
    if (!sheet)
        return nullptr;
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page goes inside a resizable scroll area, so the tall set of groups can scroll when the
    // sheet is smaller than the page.
    auto* scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    auto* page = new Q7Page(form, scroll);
    scroll->setWidget(page);
    layout->addWidget(scroll);
    return page;
}

Q7Page::Q7Page(TfrmMainForm& form, QWidget* parent) : QWidget(parent), form_(form)
{
    setObjectName("Q7Page");
    auto* layout = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    groups->addWidget(BuildDynamicGroup());
    auto* statics = new QVBoxLayout;
    for (int n = 1; n <= kQ7StaticGroups; ++n)
        statics->addWidget(BuildStaticGroup(n));
    groups->addLayout(statics);
    layout->addLayout(groups);
    layout->addWidget(BuildRunControls());
    layout->addStretch();
    // Pay timeout starts checked with 60. The key filters are installed only after the groups are
    // built, because the pairs they use must already exist in pairs_.
    pairs_["edtPayTimeout"].check->setChecked(true);
    pairs_["edtPayTimeout"].edit->setText("60");
    pairs_["edtTradeAmount"].edit->installEventFilter(this);
    pairs_["edtPayTimeout"].edit->installEventFilter(this);
}

Q7Page::~Q7Page()
{
    // Stop asks the run to end after its current step, and join then waits for the worker thread.
    // This way the thread never outlives the down_ object and the page it reports to.
    if (down_)
        down_->Stop();
    if (worker_.joinable())
        worker_.join();
}

Q7Page::Pair Q7Page::AddPair(QGridLayout* grid, int row, const char* check, const char* edit, int maxLength)
{
    Pair pair;
    pair.check = new QCheckBox(FormText(check), this);
    pair.check->setObjectName(check);
    pair.edit = new QLineEdit(this);
    pair.edit->setObjectName(edit);
    // A limit of 0 means no length limit and the default width. Otherwise the width follows the
    // limit but is capped: a limit of 8 gives a box 8 characters wide, and a limit of 64 gives one
    // 32 wide.
    if (maxLength > 0) {
        pair.edit->setMaxLength(maxLength);
        FitLineEditTo(pair.edit, std::min(maxLength, kWidestUsualText));
    }
    // Logo path boxes cannot be typed into; they are filled only by the logo button, after
    // Q7LogoProblem has accepted the file.
    if (IsLogoPath(edit))
        pair.edit->setReadOnly(true);
    grid->addWidget(pair.check, row, 0);
    grid->addWidget(pair.edit, row, 1);
    pairs_[edit] = pair;
    return pair;
}

void Q7Page::AddLogoButton(QGridLayout* grid, int row, int index)
{
    const std::string name = "btnPayLogoPath" + std::to_string(index);
    auto* button = new QPushButton(FormText(name.c_str()), this);
    button->setObjectName(QString::fromStdString(name));
    grid->addWidget(button, row, 2);
    // The index ties the button to its edit box: 0 is the dynamic group's "edtPayLogoPath0", and n
    // is static group n's box. btnPayLogoPathClick rebuilds the same name from it.
    connect(button, &QPushButton::clicked, this, [this, index] { btnPayLogoPathClick(index); });
}

QGroupBox* Q7Page::BuildDynamicGroup()
{
    auto* group = new QGroupBox(FormText("grpUnionPay"), this);
    group->setObjectName("grpUnionPay");
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const BOX_DEF& def : DynamicBoxes()) {
        AddPair(grid, row, def.check.c_str(), def.edit.c_str(), def.maxLength);
        if (IsLogoPath(def.edit))
            AddLogoButton(grid, row, 0);
        ++row;
    }
    return group;
}

QGroupBox* Q7Page::BuildStaticGroup(int number)
{
    const std::string name = "grpStatic" + std::to_string(number);
    auto* group = new QGroupBox(FormText(name.c_str()), this);
    group->setObjectName(QString::fromStdString(name));
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const BOX_DEF& def : StaticBoxes(number)) {
        AddPair(grid, row, def.check.c_str(), def.edit.c_str(), def.maxLength);
        if (IsLogoPath(def.edit))
            AddLogoButton(grid, row, number);
        ++row;
    }
    return group;
}

QWidget* Q7Page::BuildRunControls()
{
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    auto button = [box](const char* name) {
        auto* b = new QPushButton(FormText(name), box);
        b->setObjectName(name);
        return b;
    };
    auto check = [box](const char* name) {
        auto* c = new QCheckBox(FormText(name), box);
        c->setObjectName(name);
        return c;
    };
    auto readOnly = [box](const char* name) {
        auto* e = new QLineEdit(box);
        e->setObjectName(name);
        e->setReadOnly(true);
        return e;
    };
    chkTime_ = check("chkTime");
    chkSystemTime_ = check("chkSystemTime");
    chkSystemTime_->setChecked(true);
    dtpDate_ = new QDateEdit(QDate::currentDate(), box);
    dtpDate_->setObjectName("dtpDate");
    dtpDate_->setDisplayFormat("yyyy-MM-dd");
    dtpTime_ = new QTimeEdit(QTime::currentTime(), box);
    dtpTime_->setObjectName("dtpTime");
    dtpTime_->setDisplayFormat("HH:mm:ss");
    grid->addWidget(chkTime_, 0, 0);
    grid->addWidget(chkSystemTime_, 0, 1);
    grid->addWidget(dtpDate_, 0, 2);
    grid->addWidget(dtpTime_, 0, 3);

    chkBatchPath_ = check("chkBatchPath");
    edtBatchPath_ = readOnly("edtBatchPath");
    QPushButton* btnBatchPath = button("btnBatchPath");
    QPushButton* btnDownBatchTemp = button("btnDownBatchTemp");
    grid->addWidget(chkBatchPath_, 1, 0);
    grid->addWidget(edtBatchPath_, 1, 1, 1, 2);
    grid->addWidget(btnBatchPath, 1, 3);
    grid->addWidget(btnDownBatchTemp, 1, 4);

    // The certificate export box is checked and disabled, so the user cannot turn export off. Only
    // the folder can change, and it starts at the program's directory.
    QCheckBox* chkPublicKeyExport = check("chkPublicKeyExport");
    chkPublicKeyExport->setChecked(true);
    chkPublicKeyExport->setEnabled(false);
    edtPublicKeyExportPath_ = readOnly("edtPublicKeyExportPath");
    edtPublicKeyExportPath_->setText(QString::fromStdString(ProgramDirectory()));
    QPushButton* btnPublicKeyExportPath = button("btnPublicKeyExportPath");
    grid->addWidget(chkPublicKeyExport, 2, 0);
    grid->addWidget(edtPublicKeyExportPath_, 2, 1, 1, 2);
    grid->addWidget(btnPublicKeyExportPath, 2, 3);

    btnStartBatchDown_ = button("btnStartBatchDown");
    btnEndBatchDown_ = button("btnEndBatchDown");
    QPushButton* btnQ7Read = button("btnQ7Read");
    // The read button is laid out but hidden.
    btnQ7Read->setVisible(false);
    grid->addWidget(btnStartBatchDown_, 3, 1);
    grid->addWidget(btnEndBatchDown_, 3, 2);
    grid->addWidget(btnQ7Read, 3, 3);

    connect(btnStartBatchDown_, &QPushButton::clicked, this, &Q7Page::btnStartBatchDownClick);
    connect(btnEndBatchDown_, &QPushButton::clicked, this, &Q7Page::btnEndBatchDownClick);
    connect(btnBatchPath, &QPushButton::clicked, this, &Q7Page::btnBatchPathClick);
    connect(btnDownBatchTemp, &QPushButton::clicked, this, &Q7Page::btnDownBatchTempClick);
    connect(btnPublicKeyExportPath, &QPushButton::clicked, this, &Q7Page::btnPublicKeyExportPathClick);
    return box;
}

Q7_PAGE_VALUES Q7Page::Values() const
{
    Q7_PAGE_VALUES values;
    for (const BOX_DEF& def : AllBoxes()) {
        const Pair& pair = pairs_.at(def.edit);
        // Each pair becomes a Q7_BOX of its check state and its text, written into the values
        // through the definition's accessor.
        def.box(values) = Q7_BOX{pair.check->isChecked(), Text(pair.edit)};
    }
    values.setTime = chkTime_->isChecked();
    values.systemTime = chkSystemTime_->isChecked();
    // Date and time are formatted without separators: a time of 09:05:07 becomes "090507".
    values.date = dtpDate_->date().toString("yyyyMMdd").toStdString();
    values.time = dtpTime_->time().toString("HHmmss").toStdString();
    values.batch = chkBatchPath_->isChecked();
    values.batchPath = Text(edtBatchPath_);
    values.certificateRoot = Text(edtPublicKeyExportPath_);
    return values;
}

void Q7Page::ShowValues(const Q7_PAGE_VALUES& values)
{
    // The accessors take a non-const Q7_PAGE_VALUES, so a local copy is read through them.
    Q7_PAGE_VALUES copy = values;
    for (const BOX_DEF& def : AllBoxes()) {
        const Q7_BOX& box = def.box(copy);
        pairs_.at(def.edit).check->setChecked(box.checked);
        pairs_.at(def.edit).edit->setText(Utf8(box.text));
    }
}

bool Q7Page::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses are filtered; every other event goes to the default handling.
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == pairs_["edtTradeAmount"].edit)
        return AmountKey(key);
    // Keys with no text, such as arrows, and Ctrl combinations, such as copy and paste, pass
    // through. Any other character the timeout rule rejects is eaten by returning true.
    if (watched == pairs_["edtPayTimeout"].edit && !key->text().isEmpty() &&
        !(key->modifiers() & Qt::ControlModifier))
        return !Q7PayTimeoutKeyAccepted(key->text().toUcs4().value(0));
    return QWidget::eventFilter(watched, event);
}

// Applies the amount key filter to a typed character; returns true when the key is eaten.
bool Q7Page::AmountKey(QKeyEvent* event)
{
    QLineEdit* edit = pairs_["edtTradeAmount"].edit;
    char32_t key = 0;
    // Return and Enter are passed to the rule as '\r'. Other keys count only when they carry text
    // and no Ctrl modifier; a key of 0 is left to the line edit.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = U'\r';
    else if (!event->text().isEmpty() && !(event->modifiers() & Qt::ControlModifier))
        key = event->text().toUcs4().value(0);
    if (key == 0)
        return false;
    // The rule sees the current text and the span the key will replace: the selection if there is
    // one, else an empty span at the cursor.
    const int selStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int selLength = edit->hasSelectedText() ? int(edit->selectedText().size()) : 0;
    const Q7_KEY_DECISION decision = Q7AmountKey(edit->text().toStdString(), selStart, selLength, key);
    // The decision is applied in this order: move focus on, else reject (optionally moving the
    // caret), else accept. On acceptance, returning false lets the line edit insert the key
    // itself, after selectAll if the rule asks for it.
    if (decision.focusNext) {
        focusNextChild();
        return true;
    }
    if (!decision.accept) {
        if (decision.caret >= 0)
            edit->setCursorPosition(decision.caret);
        return true;
    }
    if (decision.selectAll)
        edit->selectAll();
    return false;
}

void Q7Page::btnPayLogoPathClick(int index)
{
    const QString path = OpenFileDialog(this, "Pay Logo Icon(*.bmp)|*.bmp", Str(S_OPEN_PAY_LOGO_ICON), 1, QString());
    if (path.isEmpty())
        return;
    // A non-empty problem text means the bitmap is refused; the box keeps its old path and the
    // text is shown as an error.
    const std::string problem = Q7LogoProblem(path.toStdString());
    if (!problem.empty()) {
        form_.Error(Utf8(problem));
        return;
    }
    pairs_["edtPayLogoPath" + std::to_string(index)].edit->setText(path);
}

void Q7Page::btnBatchPathClick()
{
    const QString path = OpenFileDialog(this, "Batch Template(*.xls)|*.xls", Str(S_OPEN_BATCH_TEMP_PATH), 1, QString());
    if (!path.isEmpty())
        edtBatchPath_->setText(path);
    // No spreadsheet program holds the file open here: the workbook is read and written by
    // the tool itself, so the warning about a running spreadsheet program does not apply.
}

void Q7Page::btnDownBatchTempClick()
{
    const QString path = SaveFileDialog(this, "Download Batch Template(*.xls)|*.xls", "xls", Str(S_DOWN_BATCH_TEMP),
                                        "BatchTemplate.xls");
    if (path.isEmpty())
        return;
    std::string error;
    // The template is written by WriteQ7BatchTemplate, and only a failure is reported to the user.
    if (!WriteQ7BatchTemplate(path.toStdString(), error))
        form_.Information(Utf8(error));
}

void Q7Page::btnPublicKeyExportPathClick()
{
    const QString folder = ChooseFolderDialog(this, edtPublicKeyExportPath_->text());
    // The folder is stored with a trailing '/', so the run can append file names to it directly.
    if (!folder.isEmpty())
        edtPublicKeyExportPath_->setText(folder.endsWith('/') ? folder : folder + '/');
}

void Q7Page::btnStartBatchDownClick()
{
    // Running is true while the worker thread is joinable, which lasts until RunEnded has joined
    // it, so a second start is ignored.
    if (Running())
        return;
    Q7_PAGE_VALUES values = Values();
    std::string port;
    // The port comes from the shell's CommBar when one exists; otherwise an empty port is passed.
    if (auto* comm = form_.findChild<CommBar*>())
        port = comm->ChosenPort().toStdString();
    QWidget* sheet = form_.findChild<QWidget*>("tabQ7");
    form_.JobPageStarted(sheet ? sheet : this);
    if (auto* start = form_.findChild<QPushButton*>("btnStartStop"))
        start->setEnabled(false);
    // down_ is made before the thread starts, because the thread uses it at once. The values and
    // port are captured by value, so later edits on the page do not reach the run.
    down_ = std::make_unique<CQ7Down>(static_cast<Q7DownOwner&>(*this));
    worker_ = std::thread([this, values, port]() mutable {
        const Q7_RUN_RESULT result = down_->Run(values, port);
        PostToGuiThread(this, [this, result] { RunEnded(result); });
    });
}

void Q7Page::btnEndBatchDownClick()
{
    if (down_)
        down_->Stop();
}

void Q7Page::RunEnded(const Q7_RUN_RESULT& result)
{
    // The worker posted this call as its last step, so the join waits at most for that thread to
    // return. down_ is released only after the thread can no longer touch it.
    if (worker_.joinable())
        worker_.join();
    down_.reset();
    if (auto* start = form_.findChild<QPushButton*>("btnStartStop"))
        start->setEnabled(true);
    form_.JobPageEnded();
    form_.SetStatusMessage(Utf8(result.message));
    // The result message is shown both in the status bar and in an information or error box.
    if (result.success)
        form_.Information(Utf8(result.message));
    else
        form_.Error(Utf8(result.message));
}

void Q7Page::Q7Status(const std::string& text)
{
    // Called on the worker thread: the text is copied into the posted call and shown on the GUI
    // thread.
    PostToGuiThread(this, [this, text] { form_.SetStatusMessage(Utf8(text)); });
}

void Q7Page::Q7RowApplied(const Q7_PAGE_VALUES& values)
{
    // Batch rows are shown as they are applied, by posting a copy of the values to ShowValues on
    // the GUI thread.
    PostToGuiThread(this, [this, values] { ShowValues(values); });
}

void Q7Page::Q7Notice(const std::string& text)
{
    PostToGuiThread(this, [this, text] { form_.Error(Utf8(text)); });
}
