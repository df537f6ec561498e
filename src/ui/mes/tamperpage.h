#pragma once
// The page "清攻击授权" (placed into the tab sheet tsAuthTamper): the terminal's request, typed as
// its 8-character identification code (tab "联机授权") or as the Base64 data of its QR code (tab
// "脱机授权": typed, scanned, or decoded from a picture file), goes to the authorisation server
// through the card as a remote tamper authorisation; lvAuthList lists the unlock codes obtained
// and exports them. The checks, the list and the export are the controller's (core); the page
// shows them. The inputs are enabled while the card grants the tamper-authorisation right.
#include "mes/tampercontroller.h"

#include <QWidget>

#include <memory>
#include <string>

class IdentityAuthority;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TfrmMainForm;

class TamperPage : public QWidget {
    Q_OBJECT
public:
    TamperPage(TfrmMainForm& form, QWidget* parent);
    ~TamperPage() override;

    // Puts the page into the tab sheet; it follows the card once the card window exists.
    static TamperPage* Install(TfrmMainForm& form, QWidget* sheet);

    void btnOkClick();
    void btnQrCodeOKClick();
    void btnImportClick();
    void btnClearClick();
    void btnExportClick();
    // The card changed: the inputs follow the tamper-authorisation right.
    void ApplyCard();

private:
    void FollowCard();
    void BuildControls();
    QWidget* BuildQrTab();
    QWidget* BuildIdCodeTab();
    void SetInputsEnabled(bool enabled);
    bool Authorise(PEDUnlockRemoteAuth& request);
    // Adds the new row or shows the outcome's message.
    void Show(const TAMPER_OUTCOME& outcome);
    void FocusQrBox();

    TfrmMainForm& form_;
    std::unique_ptr<IdentityAuthority> authority_;
    TamperAuthController controller_;
    QTabWidget* pgcAuthType_ = nullptr;
    QPlainTextEdit* mmoQrCode_ = nullptr;
    QPushButton* btnQrCodeOK_ = nullptr;
    QPushButton* btnImport_ = nullptr;
    QLineEdit* edtIdCode_ = nullptr;
    QPushButton* btnOk_ = nullptr;
    QPushButton* btnClear_ = nullptr;
    QPushButton* btnExport_ = nullptr;
    QTreeWidget* lvAuthList_ = nullptr;
    // The card the inputs were last set for.
    bool cardApplied_ = false;
    bool granted_ = false;
    std::string appliedCard_;
};
