/*
 * Builds the main window's status bar from a fixed-width clock label and a stretching message
 * label. The message label keeps the full text and shows a one-line copy of it.
 */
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
    setWordWrap(false);
    setMinimumWidth(1);
    // The text never widens the window; what does not fit is cut at the right.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatusMessagePanel::SetFullText(const QString& text)
{
    fullText_ = text;
    QString line = text;
    // "\r\n" is replaced first so that a Windows line ending becomes one blank rather than two.
    // The remaining single breaks, including the Unicode line and paragraph separators, become
    // blanks too.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar breakChar : {QChar('\r'), QChar('\n'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        line.replace(breakChar, QLatin1Char(' '));
    setText(line);
    setToolTip(text);
}

void StatusMessagePanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // An empty message leaves the clipboard as it is.
    if (!fullText_.isEmpty())
        QGuiApplication::clipboard()->setText(fullText_);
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
    // Stretch factor 1 gives the message all the width the clock leaves.
    addWidget(message_, 1);
}

void StatusPanels::ShowClock()
{
    clock_->setText(Utf8(FormatDisplayTime(LocalNow())));
}
