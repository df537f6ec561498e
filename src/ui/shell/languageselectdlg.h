#pragma once
// The language dialog "语言选择": the choice is written to Options/Language and takes effect at
// the next start.
#include "ui/shell/baseform.h"

class QComboBox;

class TfrmLanguageSelectDlg : public TfrmBaseDialog {
    Q_OBJECT
public:
    explicit TfrmLanguageSelectDlg(QWidget* parent);

    // Item 0 "中文", item 1 "English".
    QComboBox* Languages() const { return cobLanguage_; }

private:
    QComboBox* cobLanguage_;
};

// Shows the dialog preselected from Options/Language (default "CHN"); on OK writes "ENG" or
// "CHN" and tells the operator to restart the program.
void RunLanguageSelection(QWidget* parent);
