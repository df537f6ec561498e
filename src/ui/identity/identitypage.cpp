/*
 * Builds the identity page, a grid of check boxes that each enable one edit or combo, plus
 * auto-fill, serial search and job options, reads its state into an IDENTITY_FORM and runs one
 * write job at a time. A click on btnSetSN reads the form, auto-fills it from the loaded SN and
 * CSN pairs, checks it, opens the link and starts the job; the job reports through Status, Log and
 * JobEnded, each posted to the user-interface thread, and Finished takes the job back, shows the
 * results and re-enables the button. Enter in an edit goes through eventFilter to edtCSNKeyUp,
 * which checks that field and moves focus along kEnterOrder. Widgets are found again by object
 * name, so the names in the tables must match those given in Build.
 */
#include "ui/identity/identitypage.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "identity/identitysettings.h"
#include "identity/identitywrite.h"
#include "identity/labelprinter.h"
#include "identity/lookuppairs.h"
#include "identity/modeltable.h"
#include "package/firmwareid.h"
#include "ui/auth/cardinfogroup.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/scrollingpage.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using enum StringId;

namespace {

// Edits whose typing becomes upper case.
constexpr const char* kUpperCaseEdits[] = {"edtSerialNumber", "edtMac1", "edtMac2", "edtBluetoothMac", "edtImei"};

// The Enter order of the edits.
constexpr const char* kEnterOrder[] = {"edtSerialNumber", "EditBatterySN", "edtPN", "edtUMSCode", "edtCSN",
                                       "edtSimID", "edtMac1", "edtMac2", "edtBluetoothName", "edtFirmwareId",
                                       "edtBarcodeActiveUrl"};

// Each box and the control it enables.
constexpr std::pair<const char*, const char*> kBoxFields[] = {
    {"chkType", "edtMachineType"}, {"chkSN", "edtSerialNumber"}, {"chkPN", "edtPN"},
    {"chkCustom", "cobCustomInfo"}, {"chkUMSCode", "edtUMSCode"}, {"chkCSN", "edtCSN"},
    {"chkSimID", "edtSimID"}, {"cbBatterySN", "EditBatterySN"}, {"chkMac1", "edtMac1"},
    {"chkMac2", "edtMac2"}, {"chkBluetoothMac", "edtBluetoothMac"}, {"chkBluetoothName", "edtBluetoothName"},
    {"chkImei", "edtImei"}, {"chkFirmwareId", "edtFirmwareId"}, {"chkPayUrl", "edtPayUrl"},
    {"chkBarcodeSolution", "cobBarcodeSolution"}, {"chkSNAppId", "cbbSNAppId"}, {"chkCheckFID", "cbbCheckFID"},
    {"chkBarcodeActive", "cbbBarcodeActive"}, {"chkBarcodeActiveUrl", "edtBarcodeActiveUrl"},
    {"chkSNDownVsim", "edtSNOrderId"},
};

// selected is false while the combo has no current item (index -1, as Build leaves them), and only
// then is value left empty.
IDENTITY_CHOICE ChoiceOf(const QCheckBox* box, const QComboBox* combo)
{
    IDENTITY_CHOICE choice;
    choice.checked = box->isChecked();
    choice.enabled = box->isEnabled();
    choice.selected = combo->currentIndex() >= 0;
    if (choice.selected)
        choice.value = combo->currentData().toString().toStdString();
    return choice;
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

} // namespace

IdentityPage::IdentityPage(Host host, QWidget* parent) : QWidget(parent), host_(std::move(host))
{
    setObjectName("tabSN");
    // Adding the first model during Build already fires cobTypeChange before fidTable_ is loaded;
    // the call below repeats it with the table so cbbCheckFID gets its choices.
    Build();
    fidTable_ = LoadFidTable();
    cobTypeChange();
}

IdentityPage::~IdentityPage()
{
    // A running job is waited for before the page and its callbacks go away.
    if (job_)
        WaitIdentityJob(*job_);
}

void IdentityPage::StopWork()
{
    // Only raises the flag; the job itself is still waited for, in Finished or the destructor.
    if (job_)
        job_->stop = 1;
}

QCheckBox* IdentityPage::Box(const char* name)
{
    auto* box = new QCheckBox(FormText(name), this);
    box->setObjectName(name);
    boxes_[name] = box;
    // Any box toggle reapplies the enabling of every field.
    connect(box, &QCheckBox::toggled, this, [this] { ApplyBoxes(); });
    return box;
}

QLineEdit* IdentityPage::Edit(const char* name)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    // Every edit made here reports its key releases to eventFilter for the Enter handling.
    edit->installEventFilter(this);
    for (const char* upper : kUpperCaseEdits)
        if (std::string(upper) == name)
            connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
                // Rewrites only when lower-case letters are present; setText moves the cursor to
                // the end, so it is put back: typing "ab12" with the cursor at 2 gives "AB12" with
                // the cursor still at 2.
                if (text != text.toUpper()) {
                    int cursor = edit->cursorPosition();
                    edit->setText(text.toUpper());
                    edit->setCursorPosition(cursor);
                }
            });
    return edit;
}

QComboBox* IdentityPage::Combo(const char* name)
{
    auto* combo = new QComboBox(this);
    combo->setObjectName(name);
    return combo;
}

void IdentityPage::Build()
{
    // The page is taller than the window: it scrolls rather than squeezing its fields.
    auto* content = new QWidget(this);
    content->setObjectName("tabSNContent");
    auto* layout = new QHBoxLayout(content);
    auto* fields = new QGroupBox(FormText("dbDownloadInfo"), this);
    fields->setObjectName("dbDownloadInfo");
    auto* grid = new QGridLayout(fields);
    int row = 0;
    // Places left in column 0, right in column 1, an optional extra in column 2, then moves to the
    // next grid row.
    auto add = [&](QWidget* left, QWidget* right, QWidget* extra = nullptr) {
        grid->addWidget(left, row, 0);
        grid->addWidget(right, row, 1);
        if (extra)
            grid->addWidget(extra, row, 2);
        ++row;
    };
    auto* typeLabel = new QLabel(FormText("lblModel"), this);
    cobType_ = Combo("cobType");
    add(typeLabel, cobType_);
    edtMachineType_ = Edit("edtMachineType");
    edtMachineType_->setReadOnly(true);
    add(Box("chkType"), edtMachineType_);
    edtSNFormat_ = Edit("edtSNFormat");
    edtSNFormat_->setReadOnly(true);
    add(new QLabel(FormText("lblSNFormat"), this), edtSNFormat_);
    edtSNPreFix_ = Edit("edtSNPreFix");
    edtSerialNumber_ = Edit("edtSerialNumber");
    auto* serialRow = new QWidget(this);
    auto* serialLayout = new QHBoxLayout(serialRow);
    serialLayout->setContentsMargins(0, 0, 0, 0);
    serialLayout->addWidget(edtSNPreFix_, 1);
    serialLayout->addWidget(edtSerialNumber_, 3);
    add(Box("chkSN"), serialRow);
    add(Box("chkPN"), Edit("edtPN"));
    cobCustomInfo_ = Combo("cobCustomInfo");
    cobCustomInfo_->setEditable(true);
    add(Box("chkCustom"), cobCustomInfo_);
    add(Box("chkUMSCode"), Edit("edtUMSCode"));
    add(Box("chkCSN"), Edit("edtCSN"));
    add(Box("chkSimID"), Edit("edtSimID"));
    add(Box("cbBatterySN"), Edit("EditBatterySN"), Box("chkBatteryId"));
    // chkBoisParts takes its own row, in column 2 under chkBatteryId.
    grid->addWidget(Box("chkBoisParts"), row++, 2);
    add(Box("chkMac1"), Edit("edtMac1"), Box("chkAutoMAC"));
    add(Box("chkMac2"), Edit("edtMac2"));
    add(Box("chkBluetoothMac"), Edit("edtBluetoothMac"));
    add(Box("chkBluetoothName"), Edit("edtBluetoothName"));
    add(Box("chkImei"), Edit("edtImei"));
    auto* btnReadFID = new QPushButton(FormText("btnReadFID"), this);
    btnReadFID->setObjectName("btnReadFID");
    connect(btnReadFID, &QPushButton::clicked, this, &IdentityPage::btnReadFIDClick);
    add(Box("chkFirmwareId"), Edit("edtFirmwareId"), btnReadFID);
    add(Box("chkPayUrl"), Edit("edtPayUrl"));
    cobBarcodeSolution_ = Combo("cobBarcodeSolution");
    add(Box("chkBarcodeSolution"), cobBarcodeSolution_);
    cbbSNAppId_ = Combo("cbbSNAppId");
    add(Box("chkSNAppId"), cbbSNAppId_);
    cbbCheckFID_ = Combo("cbbCheckFID");
    add(Box("chkCheckFID"), cbbCheckFID_);
    cbbBarcodeActive_ = Combo("cbbBarcodeActive");
    add(Box("chkBarcodeActive"), cbbBarcodeActive_);
    add(Box("chkBarcodeActiveUrl"), Edit("edtBarcodeActiveUrl"));
    add(Box("chkSNDownVsim"), Edit("edtSNOrderId"));
    layout->addWidget(fields, 3);

    auto* side = new QVBoxLayout;
    side->addWidget(CreateCardInfoGroup(this));
    auto* autoFill = new QGroupBox(FormText("rgAutoFill"), this);
    autoFill->setObjectName("rgAutoFill");
    auto* autoFillLayout = new QVBoxLayout(autoFill);
    // Three exclusive buttons: 0 no auto-fill, 1 SN to PN, 2 PN to SN, matching ReadForm.
    for (int i = 0; i < 3; ++i) {
        const std::string name = "rgAutoFill" + std::to_string(i);
        rgAutoFill_[i] = new QRadioButton(FormText(name.c_str()), autoFill);
        rgAutoFill_[i]->setObjectName(QString::fromStdString(name));
        autoFillLayout->addWidget(rgAutoFill_[i]);
        connect(rgAutoFill_[i], &QRadioButton::toggled, this, [this] { ApplyBoxes(); });
    }
    // Sibling radio buttons are auto-exclusive in Qt, so checking the first leaves the others
    // unchecked.
    rgAutoFill_[0]->setChecked(true);
    auto* dataRow = new QHBoxLayout;
    edtDataFileName_ = new QLineEdit(autoFill);
    edtDataFileName_->setObjectName("edtDataFileName");
    edtDataFileName_->setReadOnly(true);
    auto* SpeedButton1 = new QPushButton(FormText("SpeedButton1"), autoFill);
    SpeedButton1->setObjectName("SpeedButton1");
    connect(SpeedButton1, &QPushButton::clicked, this, &IdentityPage::SpeedButton1Click);
    dataRow->addWidget(edtDataFileName_, 1);
    dataRow->addWidget(SpeedButton1);
    autoFillLayout->addLayout(dataRow);
    side->addWidget(autoFill);
    auto* searchRow = new QHBoxLayout;
    chkSearchSN_ = new QCheckBox(FormText("chkSearchSN"), this);
    chkSearchSN_->setObjectName("chkSearchSN");
    btnSearchSnPath_ = new QPushButton(FormText("btnSearchSnPath"), this);
    btnSearchSnPath_->setObjectName("btnSearchSnPath");
    connect(btnSearchSnPath_, &QPushButton::clicked, this, &IdentityPage::btnSearchSnPathClick);
    // With search on the serial edit takes a QR code, so its length limit is lifted; turning it
    // off lets cobTypeChange restore the model's limit.
    connect(chkSearchSN_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            edtSerialNumber_->setMaxLength(32767);
        else
            cobTypeChange();
    });
    searchRow->addWidget(chkSearchSN_);
    searchRow->addWidget(btnSearchSnPath_, 1);
    side->addLayout(searchRow);
    for (const char* name : {"chkCID", "chkSyncAuthPubKey", "chkWriteDB", "chkPrintLabel", "chkSetTime1", "chkAutoCOM"})
        side->addWidget(Box(name));
    cbbDownFinish2_ = Combo("cbbDownFinish2");
    // Item order matters: ReadForm passes the current index as finishAction.
    for (const char* item : {"finishNone", "finishPowerOff", "finishReboot"})
        cbbDownFinish2_->addItem(FormText(item));
    cbbDownFinish2_->setCurrentIndex(0);
    side->addWidget(cbbDownFinish2_);
    btnSetSN_ = new QPushButton(FormText("btnSetSN"), this);
    btnSetSN_->setObjectName("btnSetSN");
    connect(btnSetSN_, &QPushButton::clicked, this, &IdentityPage::btnSetSNClick);
    side->addWidget(btnSetSN_);
    memLog_ = new QPlainTextEdit(this);
    memLog_->setObjectName("memLog");
    memLog_->setReadOnly(true);
    side->addWidget(memLog_, 1);
    layout->addLayout(side, 2);
    PlaceInScrollArea(this, content);

    // Runs after every widget exists; a name with no widget yields null, which ApplyBoxes skips.
    for (const auto& [box, field] : kBoxFields)
        fieldOf_[box] = findChild<QWidget*>(field);
    for (const char* name : kEnterOrder)
        enterOrder_.push_back(findChild<QLineEdit*>(name));

    connect(cobType_, &QComboBox::currentTextChanged, this, [this] { cobTypeChange(); });
    connect(edtSNPreFix_, &QLineEdit::textChanged, this, [this] { cobTypeChange(); });
    for (const std::string& name : ModelNames())
        cobType_->addItem(Utf8(name));
    for (const BARCODE_SOLUTION& item : ReadBarcodeSolutions())
        cobBarcodeSolution_->addItem(Utf8(item.name), QString::number(item.value));
    for (const ID_ITEM& item : ReadIdentifierList("APPID"))
        cbbSNAppId_->addItem(Utf8(item.display), Utf8(item.identifier));
    for (const ID_ITEM& item : ReadIdentifierList("LicenseID"))
        cbbBarcodeActive_->addItem(Utf8(item.display), Utf8(item.identifier));
    for (const std::string& customer : LoadCustomerList())
        cobCustomInfo_->addItem(Utf8(customer));
    // No initial choice, so ChoiceOf reports these as not selected until the user picks one.
    for (QComboBox* combo : {cobBarcodeSolution_, cbbSNAppId_, cbbBarcodeActive_, cbbCheckFID_})
        combo->setCurrentIndex(-1);
    // Sets the first enabling from the default box states.
    ApplyBoxes();
}

void IdentityPage::cobTypeChange()
{
    model_ = LoadTerminalModel(cobType_->currentText().toStdString());
    edtMachineType_->setText(Utf8(model_.type));
    // An empty format is shown as "*".
    edtSNFormat_->setText(Utf8(model_.snFormat.empty() ? "*" : model_.snFormat));
    // First reset to the QLineEdit default, then narrowed only when SerialLengthLimit gives a
    // positive limit for this format and the trimmed prefix length.
    edtSerialNumber_->setMaxLength(32767);
    if (int limit = SerialLengthLimit(model_.snFormat, edtSNPreFix_->text().trimmed().size()); limit > 0)
        edtSerialNumber_->setMaxLength(limit);
    QCheckBox* autoMac = boxes_["chkAutoMAC"];
    bool allowed = AutoMacAllowed(model_.name);
    autoMac->setEnabled(allowed);
    // Unchecked as well, so a model without automatic MAC never keeps it checked.
    if (!allowed)
        autoMac->setChecked(false);
    cbbCheckFID_->clear();
    for (const std::string& fid : FidChoices(fidTable_, model_.name))
        cbbCheckFID_->addItem(Utf8(fid), Utf8(fid));
    // The FID choices are rebuilt for each model with none selected.
    cbbCheckFID_->setCurrentIndex(-1);
}

void IdentityPage::ApplyBoxes()
{
    // Automatic MAC counts only when both checked and enabled.
    bool autoMac = boxes_["chkAutoMAC"]->isChecked() && boxes_["chkAutoMAC"]->isEnabled();
    for (const auto& [name, field] : fieldOf_) {
        QCheckBox* box = boxes_[name];
        bool on = box->isChecked() && box->isEnabled();
        // Automatic MAC disables the three MAC edits even when their boxes are checked.
        if (name == "chkMac1" || name == "chkMac2" || name == "chkBluetoothMac")
            on = on && !autoMac;
        // The order id edit needs a cardKind callback that returns 2.
        if (name == "chkSNDownVsim")
            on = on && host_.cardKind && host_.cardKind() == 2;
        if (field)
            field->setEnabled(on);
    }
    // The prefix is enabled exactly when the serial edit is.
    edtSNPreFix_->setEnabled(edtSerialNumber_->isEnabled());
    // Battery id and board-only exist only with battery SN; turning battery SN off also unchecks
    // them.
    bool batterySn = boxes_["cbBatterySN"]->isChecked();
    for (const char* name : {"chkBatteryId", "chkBoisParts"}) {
        boxes_[name]->setEnabled(batterySn);
        if (!batterySn)
            boxes_[name]->setChecked(false);
    }
    // Mode 1 makes the PN edit read-only because PN is filled from SN; mode 2 does the same to the
    // serial and its prefix.
    findChild<QLineEdit*>("edtPN")->setReadOnly(rgAutoFill_[1]->isChecked());
    edtSerialNumber_->setReadOnly(rgAutoFill_[2]->isChecked());
    edtSNPreFix_->setReadOnly(rgAutoFill_[2]->isChecked());
}

IDENTITY_FORM IdentityPage::ReadForm() const
{
    IDENTITY_FORM form;
    form.model = model_;
    auto field = [&](IDENTITY_FIELD& f, const char* box, const char* edit) {
        const QCheckBox* b = boxes_.at(box);
        const auto* e = findChild<QLineEdit*>(edit);
        f.checked = b->isChecked();
        // A field counts as enabled only when both its box and its edit are.
        f.enabled = b->isEnabled() && e->isEnabled();
        f.text = Text(e);
    };
    field(form.type, "chkType", "edtMachineType");
    field(form.serial, "chkSN", "edtSerialNumber");
    form.snPrefix = Text(edtSNPreFix_);
    field(form.pn, "chkPN", "edtPN");
    form.custom.checked = boxes_.at("chkCustom")->isChecked();
    form.custom.text = cobCustomInfo_->currentText().toStdString();
    field(form.umsCode, "chkUMSCode", "edtUMSCode");
    field(form.csn, "chkCSN", "edtCSN");
    field(form.simId, "chkSimID", "edtSimID");
    field(form.batterySn, "cbBatterySN", "EditBatterySN");
    form.batteryId = boxes_.at("chkBatteryId")->isChecked();
    form.boardOnly = boxes_.at("chkBoisParts")->isChecked() && boxes_.at("chkBoisParts")->isEnabled();
    form.autoMac = boxes_.at("chkAutoMAC")->isChecked() && boxes_.at("chkAutoMAC")->isEnabled();
    for (auto [f, box, edit] : {std::tuple{&form.mac1, "chkMac1", "edtMac1"}, std::tuple{&form.mac2, "chkMac2", "edtMac2"},
                                std::tuple{&form.bmac, "chkBluetoothMac", "edtBluetoothMac"}}) {
        field(*f, box, edit);
        f->enabled = boxes_.at(box)->isEnabled();   // a MAC edit is disabled only by automatic MAC
    }
    field(form.btName, "chkBluetoothName", "edtBluetoothName");
    field(form.imei, "chkImei", "edtImei");
    field(form.firmwareId, "chkFirmwareId", "edtFirmwareId");
    field(form.payUrl, "chkPayUrl", "edtPayUrl");
    field(form.activationUrl, "chkBarcodeActiveUrl", "edtBarcodeActiveUrl");
    field(form.orderId, "chkSNDownVsim", "edtSNOrderId");
    // As with the MACs, the card kind disabling the edit does not mark the field disabled; only
    // the box does.
    form.orderId.enabled = boxes_.at("chkSNDownVsim")->isEnabled();
    form.barcodeSolution = ChoiceOf(boxes_.at("chkBarcodeSolution"), cobBarcodeSolution_);
    form.appId = ChoiceOf(boxes_.at("chkSNAppId"), cbbSNAppId_);
    form.checkFid = ChoiceOf(boxes_.at("chkCheckFID"), cbbCheckFID_);
    form.barcodeActive = ChoiceOf(boxes_.at("chkBarcodeActive"), cbbBarcodeActive_);
    form.setCid = boxes_.at("chkCID")->isChecked();
    form.syncAuthPubKey = boxes_.at("chkSyncAuthPubKey")->isChecked();
    form.writeDb = boxes_.at("chkWriteDB")->isChecked();
    form.printLabel = boxes_.at("chkPrintLabel")->isChecked() && boxes_.at("chkPrintLabel")->isEnabled();
    form.finishAction = cbbDownFinish2_->currentIndex();
    // 0 when the host gives no card-kind callback.
    form.cardKind = host_.cardKind ? host_.cardKind() : 0;
    form.autoFill = rgAutoFill_[1]->isChecked() ? AutoFillMode::SnToPn
                  : rgAutoFill_[2]->isChecked() ? AutoFillMode::PnToSn : AutoFillMode::None;
    return form;
}

bool IdentityPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* edit = qobject_cast<QLineEdit*>(watched);
        // Return or Enter on any watched edit is consumed here; other keys and events take the
        // default path.
        if (edit && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            edtCSNKeyUp(edit);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool IdentityPage::SearchSerialNumber()
{
    // The tooltip holds the loaded search file's path; empty means no file was loaded.
    if (btnSearchSnPath_->toolTip().isEmpty()) {
        host_.showError(Str(S_SELECT_SEARCH_SN_FILE));
        return false;
    }
    // The typed code is trimmed and upper-cased before lookup, so " ab12 " looks up "AB12".
    std::string key = ToUpperAscii(TrimBlanks(edtSerialNumber_->text().toStdString()));
    auto found = qrCodeToSn_.find(key);
    if (found == qrCodeToSn_.end()) {
        host_.showError(QString("%1 [%2]").arg(Str(S_SEARCH_SN_FAILED), Str(S_EXCEL_NO_FIND_DATA)));
        return false;
    }
    // The serial edit is replaced by the SN found for the code.
    edtSerialNumber_->setText(Utf8(found->second));
    return true;
}

void IdentityPage::edtCSNKeyUp(QLineEdit* edit)
{
    // A failed search keeps the focus on the serial with its text selected for retyping.
    if (edit == edtSerialNumber_ && chkSearchSN_->isChecked() && !SearchSerialNumber()) {
        edit->setFocus();
        edit->selectAll();
        return;
    }
    // The whole form is read so the field check can see its neighbours, but only the named field
    // is checked.
    FIELD_CHECK check = CheckFieldOnEnter(ReadForm(), edit->objectName().toStdString());
    if (!check.ok) {
        // An empty message id means the check failed without text: only the refocus happens.
        if (check.message != StringId{})
            host_.showError(Str(check.message));
        edit->setFocus();
        edit->selectAll();
        return;
    }
    // A Bluetooth MAC of 12 characters on Enter starts the write at once, if the button is
    // enabled.
    if (edit->objectName() == "edtBluetoothMac" && edit->text().size() == 12 && btnSetSN_->isEnabled()) {
        btnSetSN_->click();
        return;
    }
    FocusNextEdit(edit);
}

void IdentityPage::FocusNextEdit(QLineEdit* from)
{
    auto it = std::find(enterOrder_.begin(), enterOrder_.end(), from);
    // An edit outside the list starts the search at the first entry; otherwise it starts after it,
    // skipping disabled or read-only edits, so Enter in edtMac2 with edtBluetoothName disabled
    // lands in edtFirmwareId.
    for (it = it == enterOrder_.end() ? enterOrder_.begin() : it + 1; it != enterOrder_.end(); ++it) {
        if ((*it)->isEnabled() && !(*it)->isReadOnly()) {
            (*it)->setFocus();
            (*it)->selectAll();
            return;
        }
    }
    // Past the last editable edit, Enter presses btnSetSN.
    if (btnSetSN_->isEnabled()) {
        btnSetSN_->setFocus();
        btnSetSN_->click();
    }
}

void IdentityPage::FocusFirstEdit()
{
    for (QLineEdit* edit : enterOrder_)
        if (edit->isEnabled() && !edit->isReadOnly()) {
            edit->setFocus();
            edit->selectAll();
            return;
        }
}

void IdentityPage::Fail(const FIELD_CHECK& check)
{
    QString text = Str(check.message);
    // An auto-fill failure also says that no matching data was found.
    if (check.message == S_AUTO_FILL_FAILED)
        text = QString("%1 [%2]").arg(text, Str(S_EXCEL_NO_FIND_DATA));
    host_.showError(text);
    // The control named by the check gets focus, and an edit's text is selected.
    if (auto* control = findChild<QWidget*>(QString::fromStdString(check.control))) {
        control->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
    }
}

void IdentityPage::btnSetSNClick()
{
    // Only one job at a time; the button is disabled too.
    if (job_)
        return;
    host_.showStatus(QString());
    btnSetSN_->setEnabled(false);
    IDENTITY_FORM form = ReadForm();
    FIELD_CHECK check = AutoFillIdentity(form, snToCsn_, csnToSn_);
    if (check.ok)
        check = CheckIdentityFields(form);
    if (!check.ok) {
        // The PN edit shows the form's PN even when the check fails, since auto-fill may have
        // filled it.
        findChild<QLineEdit*>("edtPN")->setText(Utf8(form.pn.text));
        Fail(check);
        btnSetSN_->setEnabled(true);
        return;
    }
    if (form.autoMac)
        for (const char* name : {"edtMac1", "edtMac2", "edtBluetoothMac"})
            findChild<QLineEdit*>(name)->clear();
    if (form.printLabel && !LabelPrinterReady()) {
        host_.showError(Str(S_RUN_LABEL_PRINTER));
        btnSetSN_->setEnabled(true);
        return;
    }
    job_ = std::make_unique<IDENTITY_JOB>();
    QString error;
    // A missing initLink counts as failure; an error is shown only if one was set.
    if (!host_.initLink || !host_.initLink(job_->link, error)) {
        job_.reset();
        if (!error.isEmpty())
            host_.showError(error);
        btnSetSN_->setEnabled(true);
        return;
    }
    // With automatic COM the host's ports become the job's candidates.
    if (boxes_["chkAutoCOM"]->isChecked() && host_.portCycle)
        job_->candidatePorts = host_.portCycle();
    job_->request = BuildSetTerminal(form);
    job_->setTime = boxes_["chkSetTime1"]->isChecked();
    job_->batteryId = form.batteryId;
    // An inactive APPID choice sends an empty value.
    job_->appId = form.appId.Active() ? form.appId.value : "";
    // The Bluetooth MAC advances after success only when typed, not when automatic.
    job_->advanceBmac = form.bmac.Active() && !form.autoMac;
    job_->advanceImei = form.imei.Active();
    // Only a failed start re-enables the button here; after a good start it stays disabled until
    // Finished.
    if (!StartIdentityJob(*job_, CurrentIdentityAuthority(), *this)) {
        host_.showError(Utf8(job_->resultText));
        job_.reset();
        btnSetSN_->setEnabled(true);
    }
}

void IdentityPage::SpeedButton1Click()
{
    QString path = OpenFileDialog(this, FormText("dlgTextFilter"), Str(S_SELECT_FILE), 1, QString());
    if (path.isEmpty())
        return;
    std::string file = path.toStdString();
    // Both directions come from the same file; the second is read only if the first succeeded.
    std::string error = LoadPairsFromText(file, snToCsn_, "SN", "CSN", false);
    if (error.empty())
        error = LoadPairsFromText(file, csnToSn_, "CSN", "SN", false);
    if (!error.empty()) {
        host_.showError(Utf8(error));
        edtDataFileName_->clear();
        return;
    }
    edtDataFileName_->setText(path);
}

void IdentityPage::btnSearchSnPathClick()
{
    QString path = OpenFileDialog(this, FormText("dlgDataFilter"), Str(S_SELECT_FILE), 1, QString());
    if (path.isEmpty())
        return;
    std::string file = path.toStdString();
    // .txt files are read as text, any other suffix as a workbook; the suffix is compared in upper
    // case, so "a.txt" and "A.TXT" both count as text.
    std::string error = QFileInfo(path).suffix().toUpper() == "TXT"
                            ? LoadPairsFromText(file, qrCodeToSn_, "QrCode", "SN", true)
                            : LoadPairsFromWorkbook(file, qrCodeToSn_, "QrCode", "SN", true);
    if (!error.empty()) {
        host_.showError(Utf8(error));
        // The default label and an empty tooltip return, so SearchSerialNumber refuses until a
        // file loads.
        btnSearchSnPath_->setText(FormText("btnSearchSnPath"));
        btnSearchSnPath_->setToolTip(QString());
        return;
    }
    btnSearchSnPath_->setText(QFileInfo(path).fileName());
    btnSearchSnPath_->setToolTip(path);
}

void IdentityPage::btnReadFIDClick()
{
    QString path = OpenFileDialog(this, FormText("dlgFirmwareFilter"), FormText("dlgOpenFirmware"), 1, firmwarePath_);
    if (path.isEmpty())
        return;
    // The chosen path is kept for the next dialog even if reading fails.
    firmwarePath_ = path;
    std::string fid = ReadFirmwareIdentifier(path.toStdString());
    // An empty identifier means the read failed.
    if (fid.empty()) {
        host_.showError(Str(S_READ_FID_FAILED));
        return;
    }
    findChild<QLineEdit*>("edtFirmwareId")->setText(Utf8(fid));
}

void IdentityPage::Status(const std::string& text)
{
    QString shown = Utf8(text);
    // The text is converted before posting, so the lambda owns its copy.
    PostToGuiThread(this, [this, shown] { host_.showStatus(shown); });
}

void IdentityPage::Log(const std::string& line)
{
    QString shown = Utf8(line);
    PostToGuiThread(this, [this, shown] { memLog_->appendPlainText(shown); });
}

void IdentityPage::JobEnded(IDENTITY_JOB&)
{
    // Finished must run on the user-interface thread, where job_ and the widgets live.
    PostToGuiThread(this, [this] { Finished(); });
}

void IdentityPage::Finished()
{
    // Waits for the job, then takes it out of job_, so a new click may start another.
    WaitIdentityJob(*job_);
    std::unique_ptr<IDENTITY_JOB> job = std::move(job_);
    const struct S_SET_TERMINAL& r = job->request;
    // When any MAC was generated, all three edits show the request's values.
    if (r.autoMac1 || r.autoMac2 || r.autoBmac) {
        findChild<QLineEdit*>("edtMac1")->setText(Utf8(r.mac1));
        findChild<QLineEdit*>("edtMac2")->setText(Utf8(r.mac2));
        findChild<QLineEdit*>("edtBluetoothMac")->setText(Utf8(r.bluetoothMac));
    }
    if (!job->chosenPort.empty() && host_.choosePort)
        host_.choosePort(job->chosenPort);
    // Settings are saved once the handshake worked, even if the write then failed.
    if (job->handshakeOk)
        SaveSettings();
    if (job->success) {
        host_.showStatus(Str(S_SUCCESS));
        if (job->advanceBmac)
            findChild<QLineEdit*>("edtBluetoothMac")->setText(Utf8(job->nextBluetoothMac));
        if (job->advanceImei)
            findChild<QLineEdit*>("edtImei")->setText(Utf8(job->nextImei));
        // Focus goes to the first editable edit, ready for the next terminal.
        FocusFirstEdit();
    } else {
        host_.showStatus(Utf8(job->resultText));
        host_.showError(Utf8(job->resultText));
    }
    // Each extra message from the job gets its own error box.
    for (const std::string& message : job->messages)
        host_.showError(Utf8(message));
    btnSetSN_->setEnabled(true);
}

void IdentityPage::LoadSettings()
{
    // The form read from the widgets is the starting point that LoadIdentitySettings fills.
    IDENTITY_FORM form = ReadForm();
    IDENTITY_PAGE_SETTINGS page;
    LoadIdentitySettings(form, page);
    const std::pair<const char*, bool> states[] = {
        {"chkSN", form.serial.checked}, {"chkPN", form.pn.checked}, {"chkMac1", form.mac1.checked},
        {"chkMac2", form.mac2.checked}, {"chkBluetoothMac", form.bmac.checked}, {"chkAutoMAC", form.autoMac},
        {"chkBluetoothName", form.btName.checked}, {"chkUMSCode", form.umsCode.checked},
        {"cbBatterySN", form.batterySn.checked}, {"chkSimID", form.simId.checked}, {"chkPrintLabel", form.printLabel},
        {"chkSNAppId", form.appId.checked}, {"chkCheckFID", form.checkFid.checked},
        {"chkSNDownVsim", form.orderId.checked}, {"chkBarcodeActive", form.barcodeActive.checked},
        {"chkImei", form.imei.checked}, {"chkType", form.type.checked},
    };
    for (const auto& [name, on] : states)
        boxes_[name]->setChecked(on);
    findChild<QLineEdit*>("edtPayUrl")->setText(Utf8(form.payUrl.text));
    // findText returns -1 for an unknown saved name, leaving no model selected.
    cobType_->setCurrentIndex(cobType_->findText(Utf8(page.posType)));
    cobBarcodeSolution_->setCurrentIndex(cobBarcodeSolution_->findText(Utf8(page.barcodeSolution)));
    if (std::string mac = SavedBluetoothMac(); !mac.empty())
        findChild<QLineEdit*>("edtBluetoothMac")->setText(Utf8(mac));
    if (std::string imei = SavedImei(); !imei.empty())
        findChild<QLineEdit*>("edtImei")->setText(Utf8(imei));
    // Rederives the model fields and the enabling from the restored states.
    cobTypeChange();
    ApplyBoxes();
}

void IdentityPage::SaveSettings()
{
    IDENTITY_PAGE_SETTINGS page;
    page.posType = cobType_->currentText().toStdString();
    page.barcodeSolution = cobBarcodeSolution_->currentText().toStdString();
    // The model and barcode solution are saved by their shown text, which LoadSettings finds again
    // with findText.
    SaveIdentitySettings(ReadForm(), page);
}
