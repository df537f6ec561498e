/*
 * Builds the dialog and restores from the "SetSN" settings the three write boxes and the chosen
 * model. It turns a Download click into a MORE_DOWNLOAD_FIELDS that goes to the host's start.
 * Between the host's JobStarted and JobEnded calls, the same button becomes Stop and calls the
 * host's stop, the parameter group and Cancel are disabled, and closing is refused. At other times
 * closing and Cancel only hide the dialog.
 */
#include "ui/identity/moredownloaddlg.h"

#include "common/matchformat.h"
#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using enum StringId;

namespace {

// Sets the object name and returns the same pointer, so creating, naming and storing a widget fit
// on one line.
template <typename T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

} // namespace

TfrmMoreDownloadForm::TfrmMoreDownloadForm(Host host, QWidget* parent) : QDialog(parent), host_(std::move(host))
{
    setObjectName("TfrmMoreDownloadForm");
    setWindowTitle(FormText("TfrmMoreDownloadForm"));
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    params_ = new QGroupBox(this);
    auto* grid = new QGridLayout(params_);
    cbbType_ = Named(new QComboBox(params_), "cbbType");
    for (const std::string& name : ModelNames())
        cbbType_->addItem(Utf8(name));
    chkTermType_ = Named(new QCheckBox(FormText("chkTermType"), params_), "chkTermType");
    edtTermType_ = Named(new QLineEdit(params_), "edtTermType");
    edtTermType_->setReadOnly(true);
    chkSN_ = Named(new QCheckBox(FormText("chkSN"), params_), "chkSN");
    edtSN_ = Named(new QLineEdit(params_), "edtSN");
    edtSNFormat_ = Named(new QLineEdit(params_), "edtSNFormat");
    edtSNFormat_->setReadOnly(true);
    chkBMac_ = Named(new QCheckBox(FormText("chkBMac"), params_), "chkBMac");
    edtBMac_ = Named(new QLineEdit(params_), "edtBMac");
    edtBMac_->setReadOnly(true);
    chkWriteDB_ = Named(new QCheckBox(FormText("chkWriteDB"), params_), "chkWriteDB");
    grid->addWidget(cbbType_, 0, 1);
    grid->addWidget(chkTermType_, 1, 0);
    grid->addWidget(edtTermType_, 1, 1);
    grid->addWidget(chkSN_, 2, 0);
    grid->addWidget(edtSN_, 2, 1);
    grid->addWidget(edtSNFormat_, 2, 2);
    grid->addWidget(chkBMac_, 3, 0);
    grid->addWidget(edtBMac_, 3, 1);
    grid->addWidget(chkWriteDB_, 4, 0);
    layout->addWidget(params_);
    auto* buttons = new QHBoxLayout;
    btnDownload_ = Named(new QPushButton(FormText("btnDownload"), this), "btnDownload");
    btnCancle_ = Named(new QPushButton(FormText("btnCancle"), this), "btnCancle");
    buttons->addWidget(btnDownload_);
    buttons->addWidget(btnCancle_);
    layout->addLayout(buttons);

    chkTermType_->setChecked(ReadSettingBool("SetSN", "SetPOSType", false));
    chkSN_->setChecked(ReadSettingBool("SetSN", "Set SN", false));
    chkBMac_->setChecked(ReadSettingBool("SetSN", "Set Bluetooth MAC", false));
    // Connected before the saved model is chosen, so that choosing it fills the fields. The
    // explicit call below covers a setCurrentIndex that leaves the text unchanged and so emits
    // nothing.
    connect(cbbType_, &QComboBox::currentTextChanged, this, [this] { cbbTypeChange(); });
    cbbType_->setCurrentIndex(cbbType_->findText(Utf8(ReadSettingText("SetSN", "PosType", "TRM5000"))));
    cbbTypeChange();
    connect(btnDownload_, &QPushButton::clicked, this, &TfrmMoreDownloadForm::btnDownloadClick);
    connect(btnCancle_, &QPushButton::clicked, this, &QDialog::hide);
}

void TfrmMoreDownloadForm::cbbTypeChange()
{
    TERMINAL_MODEL model = LoadTerminalModel(cbbType_->currentText().toStdString());
    edtTermType_->setText(Utf8(model.type));
    // An empty format from the model table is shown, and later matched, as "*".
    edtSNFormat_->setText(Utf8(model.snFormat.empty() ? "*" : model.snFormat));
}

void TfrmMoreDownloadForm::btnDownloadClick()
{
    // While a job runs the button reads Stop, so a click only asks the host to end the job.
    if (running_) {
        if (host_.stop)
            host_.stop();
        return;
    }
    MORE_DOWNLOAD_FIELDS fields;
    // A field is written only when its box is both checked and enabled; a disabled box counts as
    // unchecked. Values are trimmed first.
    if (chkTermType_->isChecked() && chkTermType_->isEnabled())
        fields.model = TrimBlanks(edtTermType_->text().toStdString());
    if (chkSN_->isChecked() && chkSN_->isEnabled()) {
        fields.serial = TrimBlanks(edtSN_->text().toStdString());
        // The serial must match the model's format before anything starts. An empty serial with
        // its box checked is checked too. On a mismatch the edit is focused and selected for
        // retyping.
        if (!MatchFormat(fields.serial, TrimBlanks(edtSNFormat_->text().toStdString()))) {
            edtSN_->setFocus();
            edtSN_->selectAll();
            host_.showError(Str(S_SN_FORMAT_ERROR));
            return;
        }
    }
    fields.autoBmac = chkBMac_->isChecked() && chkBMac_->isEnabled();
    // Writing to the database follows the box alone, whatever its enabled state.
    fields.writeDb = chkWriteDB_->isChecked();
    // With no model, no serial and no MAC there is nothing to write. The database box alone is not
    // enough.
    if (fields.model.empty() && fields.serial.empty() && !fields.autoBmac) {
        host_.showError(Str(S_PLS_SET_POS_PARAM));
        return;
    }
    // start's answer is not used here. The window switches to running only when the host calls
    // JobStarted.
    if (host_.start)
        host_.start(fields);
}

void TfrmMoreDownloadForm::JobStarted()
{
    running_ = true;
    params_->setEnabled(false);
    btnCancle_->setEnabled(false);
    btnDownload_->setText(Str(S_STOP));
}

void TfrmMoreDownloadForm::JobEnded(const std::string& resultBmac)
{
    running_ = false;
    edtBMac_->setText(Utf8(resultBmac));
    params_->setEnabled(true);
    btnCancle_->setEnabled(true);
    btnDownload_->setText(FormText("btnDownload"));
    // Puts the caret back in the serial edit for the next unit, but only when serials are being
    // written.
    if (chkSN_->isChecked()) {
        edtSN_->setFocus();
        edtSN_->selectAll();
    }
}

void TfrmMoreDownloadForm::closeEvent(QCloseEvent* event)
{
    // The close is always refused so the dialog stays alive; it is hidden only when no job runs.
    event->ignore();
    if (!running_)
        hide();
}
