/*
 * A page with one tab for each application parameter source found in the main document's task
 * tree, showing a description instead when there are none. Rebuild reloads params_ from the tree
 * and recreates every tab, and Install runs it each time the sheet becomes the main window's
 * current page. The start button writes the edits back to their files and then clicks the download
 * page's start button.
 */
#include "ui/params/appparampage.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "params/paramproblem.h"
#include "ui/params/tabsheetappparam.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/downloadpage.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using enum StringId;

AppParamPage::AppParamPage(TfrmMainForm& form, QWidget* parent) : QWidget(parent), form_(form)
{
    setObjectName("AppParamPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pcAppParams_ = new QTabWidget(this);
    pcAppParams_->setObjectName("pcAppParams");
    memParamDesc_ = new QPlainTextEdit(FormText("memParamDesc"), this);
    memParamDesc_->setObjectName("memParamDesc");
    memParamDesc_->setReadOnly(true);
    layout->addWidget(pcAppParams_, 1);
    layout->addWidget(memParamDesc_, 1);

    auto* buttons = new QHBoxLayout;
    btnDownloadAppParam_ = new QPushButton(Str(S_START), this);
    btnDownloadAppParam_->setObjectName("btnDownloadAppParam");
    buttons->addStretch(1);
    buttons->addWidget(btnDownloadAppParam_);
    layout->addLayout(buttons);
    connect(btnDownloadAppParam_, &QPushButton::clicked, this,
            &AppParamPage::btnDownloadAppParamClick);
    Rebuild();
}

AppParamPage* AppParamPage::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    auto* page = new AppParamPage(form, sheet);
    layout->addWidget(page);
    QTabWidget* pages = form.Pages();
    // The main window may turn a page change back (a job holds its page): rebuild only when
    // the sheet really is the current page.
    connect(pages, &QTabWidget::currentChanged, page, [page, pages, sheet] {
        if (pages->currentWidget() == sheet)
            page->Rebuild();
    });
    return page;
}

void AppParamPage::Rebuild()
{
    // The tab index is restored after rebuilding when that tab still exists.
    const int current = pcAppParams_->currentIndex();
    while (pcAppParams_->count() > 0) {
        QWidget* tab = pcAppParams_->widget(0);
        pcAppParams_->removeTab(0);
        // removeTab does not delete the widget, so each tab is deleted here.
        delete tab;
    }
    params_.Load(form_.Document().Tree().Root());
    for (size_t i = 0; i < params_.Count(); ++i) {
        auto* tab = new TTabSheetAppParam(params_.Source(i), pcAppParams_);
        pcAppParams_->addTab(tab, tab->Caption());
    }
    if (current >= 0 && current < pcAppParams_->count())
        pcAppParams_->setCurrentIndex(current);
    pcAppParams_->setVisible(pcAppParams_->count() > 0);
    // The description takes the place of the tabs only when no source was found.
    memParamDesc_->setVisible(pcAppParams_->count() == 0);
}

bool AppParamPage::WriteBack()
{
    // Nothing is written while any source has invalid edits. The first such source's tab is
    // brought forward and its messages are listed, one per line.
    for (size_t i = 0; i < params_.Count(); ++i) {
        const PARAM_SOURCE& source = params_.Source(i);
        std::string list;
        for (const PARAM_MESSAGE& message : source.file.InvalidEdits())
            list += ParamMessageText(message) + "\n";
        if (!list.empty()) {
            pcAppParams_->setCurrentIndex(static_cast<int>(i));
            form_.Error(Utf8(StrPrintf(LoadStr(S_PARAM_INVALID_EDITS_FMT), source.name.c_str(),
                                       list.c_str())));
            return false;
        }
    }
    std::string error;
    // All sources are written in one call, and on failure error holds the message shown below.
    const bool written = params_.WriteBack(error);
    // The files on disk are what the tabs show from now on.
    Rebuild();
    if (!written)
        form_.Error(Utf8(error));
    return written;
}

void AppParamPage::btnDownloadAppParamClick()
{
    if (!WriteBack())
        return;
    // The download page's start button is found by its object name. When it is not found, nothing
    // is started.
    if (auto* start = form_.Download()->findChild<QPushButton*>("btnStartStop"))
        start->click();
}
