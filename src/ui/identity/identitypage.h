#pragma once
// The identity page ("序列号下载", tabSN): the fields of one terminal's identity with their
// boxes, the model table, Enter-key navigation and the write. The rules and the write live in
// core (identity/); the page reads its controls into an IDENTITY_FORM, shows what core
// answers, and runs the write as an identity job on a thread of its own so it keeps painting.
#include "identity/identityform.h"
#include "identity/identityjob.h"
#include "identity/sidelists.h"
#include "ui/shell/pagework.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class IdentityPage : public QWidget, public PageWork, private IdentityJobOwner {
    Q_OBJECT
public:
    struct Host {
        // Initialises (does not open) the link to the chosen terminal; false with the reason.
        std::function<bool(COMM_LINK& link, QString& error)> initLink;
        std::function<void(const QString&)> showError;
        std::function<void(const QString&)> showStatus;   // status panel 1
        std::function<int()> cardKind;                      // kind of the inserted card
        // Serial ports for "chkAutoCOM", the chosen one first, then the others in list order
        // (empty in network mode); and choosing the port that answered.
        std::function<std::vector<std::string>()> portCycle;
        std::function<void(const std::string&)> choosePort;
    };
    IdentityPage(Host host, QWidget* parent);
    ~IdentityPage() override;

    void LoadSettings();
    void SaveSettings();
    // The model table is read again (start-up, and after the prefix or the search box changed).
    void cobTypeChange();
    // The card was applied to the window: the boxes' handlers run again, so each field follows
    // its box as the card's rights left it.
    void CardApplied() { ApplyBoxes(); }

    // PageWork: a running write is asked to stop; it runs until its end has been handled.
    void StopWork() override;
    bool WorkRunning() const override { return job_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    QCheckBox* Box(const char* name);
    QLineEdit* Edit(const char* name);
    QComboBox* Combo(const char* name);
    void Pair(const char* box, QWidget* field);
    void ApplyBoxes();
    IDENTITY_FORM ReadForm() const;
    void edtCSNKeyUp(QLineEdit* edit);
    void FocusNextEdit(QLineEdit* from);
    void FocusFirstEdit();
    void Fail(const FIELD_CHECK& check);
    void btnSetSNClick();
    void SpeedButton1Click();
    void btnSearchSnPathClick();
    void btnReadFIDClick();
    // The QR-code look-up of the serial-number edit; false = stay on the edit.
    bool SearchSerialNumber();
    void Finished();

    // IdentityJobOwner, called on the job's thread.
    void Status(const std::string& text) override;
    void Log(const std::string& line) override;
    void JobEnded(IDENTITY_JOB& job) override;

    Host host_;
    std::map<QString, QCheckBox*> boxes_;
    std::map<QString, QWidget*> fieldOf_;
    TERMINAL_MODEL model_;
    FID_TABLE fidTable_;
    LOOKUP_TABLE snToCsn_;
    LOOKUP_TABLE csnToSn_;
    LOOKUP_TABLE qrCodeToSn_;
    QLineEdit* edtDataFileName_;
    QPushButton* btnSearchSnPath_;
    QCheckBox* chkSearchSN_;
    QString firmwarePath_;
    std::unique_ptr<IDENTITY_JOB> job_;

    QComboBox* cobType_;
    QLineEdit* edtMachineType_;
    QLineEdit* edtSNFormat_;
    QLineEdit* edtSNPreFix_;
    QLineEdit* edtSerialNumber_;
    QComboBox* cobCustomInfo_;
    QComboBox* cobBarcodeSolution_;
    QComboBox* cbbSNAppId_;
    QComboBox* cbbCheckFID_;
    QComboBox* cbbBarcodeActive_;
    QComboBox* cbbDownFinish2_;
    QRadioButton* rgAutoFill_[3];
    QPlainTextEdit* memLog_;
    QPushButton* btnSetSN_;
    std::vector<QLineEdit*> enterOrder_;
};
