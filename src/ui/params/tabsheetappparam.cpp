/*
 * Wraps one PARAM_SOURCE as a tab page with a TfraValueListEditor on its file and a caption from
 * its name; the source is held by reference and must outlive the tab.
 */
#include "ui/params/tabsheetappparam.h"

#include "ui/params/valuelisteditorframe.h"
#include "ui/shell/displaytext.h"

#include <QVBoxLayout>

TTabSheetAppParam::TTabSheetAppParam(PARAM_SOURCE& source, QWidget* parent)
    : QWidget(parent), source_(source)
{
    setObjectName("TTabSheetAppParam");
    auto* layout = new QVBoxLayout(this);
    frame_ = new TfraValueListEditor(source.file, this);
    layout->addWidget(frame_);
}

QString TTabSheetAppParam::Caption() const
{
    return DisplayText(source_.name);
}
