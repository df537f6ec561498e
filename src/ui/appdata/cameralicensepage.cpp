/*
 * Sends a Wi-Fi SSID and passphrase with a camera licence download to the terminal chosen in the
 * main window. The button handler checks the two fields with CheckLicenseWifi, asks the window to
 * connect, and runs DownloadCameraLicense on the window's link through RunKeepingWindowResponsive.
 * Once connected, it disconnects and clears the status message whatever the outcome, then shows
 * success or the error text. The button stays disabled for the whole run, so a second click cannot
 * start an overlapping download.
 */
#include "ui/appdata/cameralicensepage.h"

#include "appdata/licensedownload.h"
#include "common/strings.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"
#include "ui/shell/responsivework.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using enum StringId;

namespace {

// An SSID holds at most 32 bytes, a WPA passphrase 63 characters.
constexpr int kSsidLength = 32;
constexpr int kPasswordLength = 63;

// Builds one labelled row. The caption's object name is the label key, so FormText and the widget
// share one key. The minimum width fits 24 'W' glyphs in the edit's font.
QLineEdit* AddField(QFormLayout* form, QWidget* parent, const char* label, const char* name, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(24, 'W')));
    auto* caption = new QLabel(FormText(label), parent);
    caption->setObjectName(label);
    caption->setBuddy(edit);
    form->addRow(caption, edit);
    return edit;
}

} // namespace

CameraLicensePage::CameraLicensePage(TfrmMainForm& form, QWidget* parent) : QWidget(parent), form_(form)
{
    setObjectName("CameraLicensePage");
    auto* fields = new QFormLayout;
    edtSSID_ = AddField(fields, this, "lblSSID", "edtSSID", kSsidLength);
    edtPassword_ = AddField(fields, this, "lblPassword", "edtPassword", kPasswordLength);
    // The typed characters show only while the field is being edited; at other times they are
    // masked.
    edtPassword_->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    BitBtn1_ = new QPushButton(FormText("BitBtn1"), this);
    BitBtn1_->setObjectName("BitBtn1");
    connect(BitBtn1_, &QPushButton::clicked, this, &CameraLicensePage::BitBtn1Click);
    fields->addRow(QString(), BitBtn1_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addStretch(1);
}

// Zero margins let the page fill the whole sheet. The sheet's layout takes the page as its child.
CameraLicensePage* CameraLicensePage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new CameraLicensePage(form, sheet);
    layout->addWidget(page);
    return page;
}

void CameraLicensePage::BitBtn1Click()
{
    const std::string ssid = edtSSID_->text().toStdString();
    const std::string password = edtPassword_->text().toStdString();
    std::string error;
    // The check fails before any connection is opened, so there is nothing to undo; the problem
    // goes to an information box, not an error box.
    if (!CheckLicenseWifi(ssid, password, error)) {
        form_.Information(Utf8(error));
        return;
    }
    // A failed connect leaves the button enabled and shows nothing more here.
    if (!form_.ConnectTerminal())
        return;
    BitBtn1_->setEnabled(false);
    bool ok = false;
    COMM_LINK* link = form_.Link();
    // The lambda captures ok and error by reference. The worker writes them, and they are read
    // only after this call returns.
    RunKeepingWindowResponsive([&] { ok = DownloadCameraLicense(link, ssid, password, error); });
    form_.DisconnectTerminal();
    form_.ClearStatusMessage();
    BitBtn1_->setEnabled(true);
    if (ok)
        form_.Information(Str(S_DOWNLOAD_SUCCESS));
    else
        form_.Error(Utf8(error));
}
