#pragma once
// The content of the page "应用程序参数" (tabParam): one tab per parameter file of the open
// package (pcAppParams), or the format help (memParamDesc) when there is none, and
// btnDownloadAppParam, which writes the edited values into the package's files and starts the
// ordinary download of the download page.
//
// The tabs are rebuilt from the task tree whenever the page becomes the current page, and
// after every write-back.
#include "params/paramset.h"

#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TfrmMainForm;

class AppParamPage : public QWidget {
    Q_OBJECT
public:
    AppParamPage(TfrmMainForm& form, QWidget* parent);

    // Puts the page into the tab sheet and rebuilds it whenever the sheet becomes current.
    static AppParamPage* Install(TfrmMainForm& form, QWidget* sheet);

    void Rebuild();
    void btnDownloadAppParamClick();
    QTabWidget* Tabs() const { return pcAppParams_; }

private:
    // Writes every tab back; false (after an error box) when a value is invalid or a file
    // cannot be written.
    bool WriteBack();

    TfrmMainForm& form_;
    ParamSet params_;
    QTabWidget* pcAppParams_;
    QPlainTextEdit* memParamDesc_;
    QPushButton* btnDownloadAppParam_;
};
