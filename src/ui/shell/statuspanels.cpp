#include "ui/shell/statuspanels.h"

#include "common/timeutil.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"

#include <QClipboard>
#include <QGuiApplication>

StatusMessagePanel::StatusMessagePanel(QWidget* parent) : QLabel(parent)
{
    setObjectName("StatusPanel1");
    setTextFormat(Qt::PlainText);
    setMinimumWidth(1);
}

void StatusMessagePanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!text().isEmpty())
        QGuiApplication::clipboard()->setText(text());
    QLabel::mouseDoubleClickEvent(event);
}

StatusPanels::StatusPanels(QWidget* parent) : QStatusBar(parent)
{
    setObjectName("StatusBar1");
    setToolTip(FormText("StatusBar1"));
    setSizeGripEnabled(true);
    clock_ = new QLabel(this);
    clock_->setObjectName("StatusPanel0");
    clock_->setFixedWidth(180);
    clock_->setAlignment(Qt::AlignCenter);
    message_ = new StatusMessagePanel(this);
    addWidget(clock_);
    addWidget(message_, 1);
}

void StatusPanels::ShowClock()
{
    clock_->setText(Utf8(FormatDisplayTime(LocalNow())));
}
