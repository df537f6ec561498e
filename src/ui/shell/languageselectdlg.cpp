/*
 * Builds the language dialog and runs it. The dialog puts a combo box into the base dialog's
 * client layout, with Chinese at index 0 and English at index 1. RunLanguageSelection preselects
 * the box from the stored choice and, on OK, maps the index back to "ENG" or "CHN" and writes it.
 */
#include "ui/shell/languageselectdlg.h"

#include "common/settings.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/messageboxes.h"

#include <QComboBox>
#include <QVBoxLayout>

TfrmLanguageSelectDlg::TfrmLanguageSelectDlg(QWidget* parent) : TfrmBaseDialog(parent)
{
    setObjectName("TfrmLanguageSelectDlg");
    setWindowTitle(Str(StringId::S_LANGUAGE_DIALOG));
    cobLanguage_ = new QComboBox(this);
    cobLanguage_->setObjectName("cobLanguage");
    cobLanguage_->addItem(Str(StringId::S_LANGUAGE_CHINESE));
    cobLanguage_->addItem(Str(StringId::S_LANGUAGE_ENGLISH));
    ClientLayout()->addWidget(cobLanguage_);
    CentreOnScreen();
}

void RunLanguageSelection(QWidget* parent)
{
    TfrmLanguageSelectDlg dialog(parent);
    // Any stored value other than "ENG" preselects Chinese, including the "CHN" read for a missing
    // key.
    bool english = ReadSettingText("Options", "Language", "CHN") == "ENG";
    dialog.Languages()->setCurrentIndex(english ? 1 : 0);
    if (dialog.exec() != QDialog::Accepted)
        return;
    WriteSettingText("Options", "Language", dialog.Languages()->currentIndex() == 1 ? "ENG" : "CHN");
    InformationBox(parent, Str(StringId::S_RESTART_APP));
}
