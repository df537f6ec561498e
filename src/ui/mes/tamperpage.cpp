/*
 * Builds the tamper-authorisation page: a tab widget holding a QR-data box and an
 * identification-code edit, clear and export buttons, and a list of the unlock codes obtained.
 * Each submit hands its input to controller_, which calls back into Authorise to send the request
 * through the card window on a separate thread while the window keeps painting. Show then appends
 * the controller's newest row to the list or reports its message. Install hooks the page to the
 * card window once it exists, and ApplyCard enables the inputs only while the card in use has the
 * tamper right.
 */
#include "ui/mes/tamperpage.h"

#include "auth/maintenancecardauthority.h"
#include "auth/remotetamper.h"
#include "common/strings.h"
#include "mes/qrdecoder.h"
#include "mes/tamperinput.h"
#include "ui/auth/cardwindow.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/responsivework.h"
#include "ui/shell/controlsizes.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

// The status texts of a remote request go to the window's status panel.
class StatusPanelOwner : public MaintenanceOwner {
public:
    explicit StatusPanelOwner(TfrmMainForm& form) : form_(form) {}
    void MaintenanceStatus(const std::string& text) override
    {
        // Status texts can come from the request's thread, so they are queued to the form's
        // thread, with the text converted and captured by value.
        QMetaObject::invokeMethod(&form_, [this, text = Utf8(text)] { form_.SetStatusMessage(text); },
                                  Qt::QueuedConnection);
    }
    // Maintenance messages are dropped; only status texts reach the window.
    void MaintenanceMessage(const std::string&, bool) override {}

private:
    TfrmMainForm& form_;
};

} // namespace

TamperPage::TamperPage(TfrmMainForm& form, QWidget* parent)
    : QWidget(parent), form_(form), controller_([this](PEDUnlockRemoteAuth& request) { return Authorise(request); })
{
    setObjectName("TfrmAuthClearPed");
    BuildControls();
    // The inputs start disabled and stay so until ApplyCard finds a card with the right.
    SetInputsEnabled(false);
}

TamperPage::~TamperPage() = default;

TamperPage* TamperPage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new TamperPage(form, sheet);
    layout->addWidget(page);
    // FollowCard runs only after the page is in the layout; it either connects at once or retries
    // later.
    page->FollowCard();
    return page;
}

// The pages are built before the card window, which the window makes once its start-up work
// (which may run events) is done: the page looks for it until it is there.
void TamperPage::FollowCard()
{
    if (form_.Card() == nullptr) {
        // Retries every 10 ms with no limit until the card window exists.
        QTimer::singleShot(10, this, &TamperPage::FollowCard);
        return;
    }
    connect(form_.Card(), &CardWindow::CardApplied, this, &TamperPage::ApplyCard);
    // Applies the card once right away, so the inputs match the card the window already holds.
    ApplyCard();
}

void TamperPage::BuildControls()
{
    pgcAuthType_ = new QTabWidget(this);
    pgcAuthType_->setObjectName("pgcAuthType");
    pgcAuthType_->addTab(BuildQrTab(), Str(S_CLEAR_PED_OFFLINE_AUTH));
    pgcAuthType_->addTab(BuildIdCodeTab(), Str(S_CLEAR_PED_ONLINE_AUTH));

    btnClear_ = new QPushButton(Str(S_TAMPER_CLEAR), this);
    btnClear_->setObjectName("btnClear");
    connect(btnClear_, &QPushButton::clicked, this, &TamperPage::btnClearClick);
    btnExport_ = new QPushButton(Str(S_TAMPER_EXPORT), this);
    btnExport_->setObjectName("btnExport");
    btnExport_->setEnabled(false);
    connect(btnExport_, &QPushButton::clicked, this, &TamperPage::btnExportClick);

    lvAuthList_ = new QTreeWidget(this);
    lvAuthList_->setObjectName("lvAuthList");
    lvAuthList_->setRootIsDecorated(false);
    lvAuthList_->setHeaderLabels({Str(S_TAMPER_COL_NO), Str(S_TAMPER_COL_TYPE), "SN", Str(S_TAMPER_COL_ID_CODE),
                                  Str(S_TAMPER_COL_UNLOCK_CODE), Str(S_TAMPER_COL_TIME)});
    FitColumnsToHeaders(lvAuthList_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClear_);
    buttons->addWidget(btnExport_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgcAuthType_);
    layout->addLayout(buttons);
    layout->addWidget(lvAuthList_, 1);
}

QWidget* TamperPage::BuildQrTab()
{
    auto* tab = new QWidget;
    tab->setObjectName("tsInlineAuth");
    mmoQrCode_ = new QPlainTextEdit(tab);
    mmoQrCode_->setObjectName("mmoQrCode");
    btnQrCodeOK_ = new QPushButton("OK", tab);
    btnQrCodeOK_->setObjectName("btnQrCodeOK");
    connect(btnQrCodeOK_, &QPushButton::clicked, this, &TamperPage::btnQrCodeOKClick);
    // Placed by the layout but never shown: the picture import is reached through its handler.
    btnImport_ = new QPushButton(Str(S_TAMPER_IMPORT), tab);
    btnImport_->setObjectName("btnImport");
    btnImport_->setVisible(false);
    connect(btnImport_, &QPushButton::clicked, this, &TamperPage::btnImportClick);
    auto* side = new QVBoxLayout;
    side->addWidget(btnQrCodeOK_);
    side->addWidget(btnImport_);
    side->addStretch(1);
    auto* layout = new QHBoxLayout(tab);
    layout->addWidget(mmoQrCode_, 1);
    layout->addLayout(side);
    return tab;
}

QWidget* TamperPage::BuildIdCodeTab()
{
    auto* tab = new QWidget;
    tab->setObjectName("tsOfflineAuth");
    edtIdCode_ = new QLineEdit(tab);
    edtIdCode_->setObjectName("edtIdCode");
    edtIdCode_->setMaxLength(static_cast<int>(kIdCodeLength));
    btnOk_ = new QPushButton(Str(S_TAMPER_AUTHORISE), tab);
    btnOk_->setObjectName("btnOk");
    connect(btnOk_, &QPushButton::clicked, this, &TamperPage::btnOkClick);
    auto* layout = new QHBoxLayout(tab);
    layout->addWidget(edtIdCode_);
    layout->addWidget(btnOk_);
    layout->addStretch(1);
    return tab;
}

void TamperPage::ApplyCard()
{
    bool granted = false;
    std::string card;
    if (CardWindow* window = form_.Card()) {
        auto hold = window->HoldCard();
        const AuthCard& used = window->Card();
        // Granted only when a card is in use and its tamper right is non-zero.
        granted = used.inUse && used.info.rights[kRightTamperPage] != 0;
        // The card is identified by kind and serial: kind 2 with serial 1234 gives "2:1234", and
        // no card in use gives an empty string.
        card = used.inUse ? std::to_string(used.info.kind) + ":" + used.info.cardSn : std::string();
    }
    // The card is applied again after every job; only another card (or another right) empties
    // the box, so that a scanned code waiting to be sent stays.
    if (cardApplied_ && granted == granted_ && card == appliedCard_)
        return;
    // The first call always gets here because cardApplied_ starts false.
    cardApplied_ = true;
    granted_ = granted;
    appliedCard_ = card;
    // SetInputsEnabled also empties the QR box, which is why a repeat of the same card and right
    // returns early above.
    SetInputsEnabled(granted);
}

void TamperPage::SetInputsEnabled(bool enabled)
{
    btnImport_->setEnabled(enabled);
    btnQrCodeOK_->setEnabled(enabled);
    btnOk_->setEnabled(enabled);
    mmoQrCode_->setReadOnly(!enabled);
    QPalette palette = mmoQrCode_->palette();
    // A disabled box is painted grey as well as made read-only.
    palette.setColor(QPalette::Base, enabled ? QColor(Qt::white) : QColor(0xC0, 0xC0, 0xC0));
    mmoQrCode_->setPalette(palette);
    mmoQrCode_->clear();
}

// The request goes through the card to the server on a thread of its own; the window keeps
// painting meanwhile and the card's dialogs (check value) can still be answered.
bool TamperPage::Authorise(PEDUnlockRemoteAuth& request)
{
    CardWindow* card = form_.Card();
    if (card == nullptr) {
        // With no card window, the request fails at once and carries the no-card text in
        // request.error.
        request.error = LoadStr(S_NO_IC_CARD);
        return false;
    }
    if (!authority_)
        authority_ = std::make_unique<MaintenanceCardAuthority>(card->Card(), *card);
    StatusPanelOwner owner(form_);
    bool ok = false;
    // owner and ok are locals captured by reference, and ok is read only after
    // RunKeepingWindowResponsive has returned.
    RunKeepingWindowResponsive([&] { ok = RemoteTamperAuth(*authority_, owner, request); });
    return ok;
}

void TamperPage::Show(const TAMPER_OUTCOME& outcome)
{
    if (!outcome.added) {
        // An outcome that adds no row shows its message as an error, and an empty message shows
        // nothing; the list is left alone in both cases.
        if (!outcome.message.empty())
            form_.Error(Utf8(outcome.message));
        return;
    }
    // An added outcome is shown from the last row of the controller's list, one new list item per
    // addition.
    const TAMPER_AUTH_ROW& row = controller_.List().Rows().back();
    auto* item = new QTreeWidgetItem(lvAuthList_);
    item->setText(0, QString::number(row.number));
    item->setText(1, Utf8(TamperAuthTypeText(row.online)));
    item->setText(2, Utf8(row.sn));
    item->setText(3, Utf8(row.idCode));
    item->setText(4, Utf8(row.unlockCode));
    item->setText(5, Utf8(row.time));
    btnExport_->setEnabled(controller_.CanExport());
}

void TamperPage::btnOkClick()
{
    const TAMPER_OUTCOME outcome = controller_.SubmitIdCode(edtIdCode_->text().toStdString());
    Show(outcome);
    // Focus returns to the edit only when the outcome says no request was made.
    if (!outcome.requested)
        edtIdCode_->setFocus();
}

void TamperPage::FocusQrBox()
{
    mmoQrCode_->setFocus();
    mmoQrCode_->selectAll();
}

void TamperPage::btnQrCodeOKClick()
{
    Show(controller_.SubmitQrData(mmoQrCode_->toPlainText().toStdString()));
    // The QR box is focused and fully selected after each submit, so the next scan replaces the
    // old data.
    FocusQrBox();
}

void TamperPage::btnImportClick()
{
    const QString picture = OpenFileDialog(this, Str(S_TAMPER_QR_FILTER), Str(S_OPEN_QR_CODE), 1, QString());
    // A cancelled dialog gives an empty path, and then nothing happens.
    if (picture.isEmpty())
        return;
    std::string decoded;
    const TAMPER_OUTCOME outcome = controller_.ImportPicture(QrDecoderProgram(), picture.toStdString(), decoded);
    // The decoded text goes into the QR box whatever the outcome, so the operator sees what was
    // read even when the import fails.
    if (!decoded.empty())
        mmoQrCode_->setPlainText(Utf8(decoded));
    Show(outcome);
    FocusQrBox();
}

void TamperPage::btnClearClick()
{
    // The controller's list and the page's copies of it are emptied together, and export is
    // disabled until a row is added again.
    controller_.Clear();
    lvAuthList_->clear();
    mmoQrCode_->clear();
    edtIdCode_->clear();
    btnExport_->setEnabled(false);
}

void TamperPage::btnExportClick()
{
    const QString path =
        SaveFileDialog(this, Str(S_TAMPER_EXPORT_FILTER), "csv", Str(S_SAVE_FILE), "export_auth_list.csv");
    if (path.isEmpty())
        return;
    std::string message;
    // The controller's message is shown as information on success and as an error on failure.
    if (controller_.Export(path.toStdString(), message))
        form_.Information(Utf8(message));
    else
        form_.Error(Utf8(message));
}
