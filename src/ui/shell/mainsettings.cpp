// The main window's settings: read into the controls at start-up, written back when a download
// starts, after a terminal refresh and when the window goes away.
#include "ui/shell/mainform.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"
#include "ui/identity/identitypage.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/downloadpage.h"
#include "ui/shell/pagesmenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>

using enum StringId;

namespace {

// Every subsystem tab is hidden at start-up, and ShowChosenPages runs right after to decide which
// of them appear.
constexpr const char* kHiddenPages[] = {
    "tabBarcodeDevice", "tabAppKeyDownload", "tabSN", "tsReadConfig", "TabSheetClearPassword",
    "TabSheetOther", "tabQ7", "tabBootDev", "tsPCSCDownload", "tabYC3121", "tsAuthTamper",
    "tsPCBATest", "tabParam",
};

// findText gives -1 for a text not in the list, and index -1 clears the selection. For example, a
// saved terminal that is no longer listed leaves no terminal chosen.
void SelectEntry(QComboBox* box, const QString& text)
{
    box->setCurrentIndex(box->findText(text));
}

// The box's current state is the default, so a missing key leaves the control as it was built.
void ReadBox(QCheckBox* box, const char* section, const char* key)
{
    box->setChecked(ReadSettingBool(section, key, box->isChecked()));
}

// An IMEI: 15 decimal digits, the last one the Luhn check digit of the first 14.
bool IsImei(const std::string& text)
{
    // Only the digits at positions 1, 3, …, 13 (counting from 0) are doubled, and 9 is subtracted
    // when the result is above 9. For 490154203237518, the doubled digits give 9+2+8+0+4+5+2 = 30
    // and the others give 4+0+5+2+3+3+5 = 22. The sum is 52, and (10 - 2) % 10 = 8 matches the
    // last digit.
    if (text.size() != 15 || !IsDecimalText(text))
        return false;
    int sum = 0;
    for (size_t i = 0; i < 14; ++i) {
        int digit = text[i] - '0';
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
    }
    return (10 - sum % 10) % 10 == text[14] - '0';
}

} // namespace

// This needs BuildWindow to have run, because ReadBox and the page lookups work on the controls it
// created.
void TfrmMainForm::LoadSettings()
{
    // Communication
    comm_->SetUseNetwork(ReadSettingBool("Communication", "UseTCP", false));
    SelectEntry(comm_->Terminals(), Utf8(ReadSettingText("Communication", "POSID", "")));
    comm_->ChoosePort(Utf8(ReadSettingText("Communication", "SerialPort", comm_->ChosenPort().toStdString())));
    SelectEntry(comm_->BaudRates(),
                Utf8(ReadSettingText("Communication", "BaudRate",
                                     comm_->BaudRates()->currentText().toStdString())));
    // Task
    ReadBox(Control<QCheckBox>("chkRebuildFileSys"), "Task", "DeleteAllApp");
    ReadBox(Control<QCheckBox>("chkWriteAppLog"), "Task", "WriteLocalAppLog");
    ReadBox(Control<QCheckBox>("chkWriteSnDB"), "Task", "WriteAppLog");
    // Other
    flowNumberPattern_ = ReadSettingText("Other", "FlowNum", "*");
    ReadEndImei();
    // Battery identifiers, one item "name=value" per entry.
    QStringList batteryIds;
    // The section is read from BatteryId.ini in the tool's home folder. An entry with name A1 and
    // value 3.7V becomes the item "A1=3.7V".
    for (const auto& [name, value] : ReadSettingSection("BatteryId", ToolHomeFile("BatteryId.ini")))
        batteryIds << Utf8(name + "=" + value);
    downloadPage_->SetBatteryIds(batteryIds);

    // The tabs are hidden rather than removed, so each page and its Install wiring stay in place
    // and can be shown later.
    for (const char* name : kHiddenPages)
        if (QWidget* page = pages_->findChild<QWidget*>(name))
            pages_->setTabVisible(pages_->indexOf(page), false);
    ShowChosenPages(pages_);
    downloadPage_->HideUnusedControls();

    mes_.InitData();   // a failure is remembered and reported by the database step
    ApplyCardToWindow();
}

void TfrmMainForm::ReadEndImei()
{
    std::string text = ReadSettingText("Limits", "EndImei", "");
    // The value is reset first, so an empty or invalid setting leaves endImei_ at 0. An invalid
    // setting is also reported.
    endImei_ = 0;
    if (text.empty())
        return;
    if (!IsImei(text)) {
        Error(Utf8(StrPrintf(LoadStr(S_INVAILD_END_IMEI), text.c_str())));
        return;
    }
    // A 15-digit number is below 10^15, well within uint64_t, so stoull cannot overflow here.
    endImei_ = std::stoull(text);
}

void TfrmMainForm::SaveSettings()
{
    // Writes use the same key names LoadSettings reads. On both sides the WriteAppLog key belongs
    // to chkWriteSnDB and WriteLocalAppLog belongs to chkWriteAppLog.
    WriteSettingBool("Communication", "UseTCP", comm_->UseNetwork());
    WriteSettingText("Communication", "POSID", comm_->Terminals()->currentText().toStdString());
    WriteSettingText("Communication", "SerialPort", comm_->ChosenPort().toStdString());
    // A rate of 0 is not written, which leaves the saved BaudRate as it was.
    if (uint32_t rate = comm_->ChosenBaudRate())
        WriteSettingInt("Communication", "BaudRate", static_cast<int>(rate));
    if (auto* box = Control<QCheckBox>("chkRebuildFileSys"))
        WriteSettingBool("Task", "DeleteAllApp", box->isChecked());
    if (auto* box = Control<QCheckBox>("chkWriteSnDB"))
        WriteSettingBool("Task", "WriteAppLog", box->isChecked());
    if (auto* box = Control<QCheckBox>("chkWriteAppLog"))
        WriteSettingBool("Task", "WriteLocalAppLog", box->isChecked());
    // The identity page keeps its keys while it is shown; hidden, its keys are not kept.
    QWidget* identityPage = pages_->findChild<QWidget*>("tabSN");
    // Visibility at save time decides, so a page that is hidden when the window goes away loses
    // its SetSN keys.
    if (!identityPage || !pages_->isTabVisible(pages_->indexOf(identityPage)))
        EraseSettingSection("SetSN");
    else if (auto* page = qobject_cast<IdentityPage*>(identityPage))
        page->SaveSettings();
}
