/*
 * Builds one reader's row and updates it on the page's calls. The two buttons only run the
 * callbacks set through OnDownload and OnStop. ShowRunning, ShowProgress and ShowResult change the
 * bar and the result label. Starting a run resets the bar to 0 and paints the result label yellow,
 * and ShowResult repaints it aqua or red, so a row stays yellow only while its run has no result
 * yet.
 */
#include "ui/pcsc/pcscdownloaditemwidget.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "ui/shell/displaytext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using enum StringId;

namespace {

QString ProgressText(int percent)
{
    // The bar's text is the S_CUR_FINISH_DOWN format filled with the percent; setFormat replaces
    // the bar's default percentage text with it.
    return QString::fromStdString(StrPrintf(LoadStr(S_CUR_FINISH_DOWN), percent));
}

} // namespace

PcscDownloadItemWidget::PcscDownloadItemWidget(const std::string& reader, QWidget* parent)
    : QWidget(parent), reader_(reader)
{
    setObjectName(QString::fromStdString(reader));
    auto* layout = new QHBoxLayout(this);
    lblName_ = new QLabel(QString::fromStdString(reader), this);
    lblName_->setObjectName("lblName");
    lblProgress_ = new QProgressBar(this);
    lblProgress_->setObjectName("lblProgress");
    // A range of 0 to 100 lets the reported percent be used as the bar's value unchanged.
    lblProgress_->setRange(0, 100);
    lblProgress_->setValue(0);
    lblProgress_->setAlignment(Qt::AlignCenter);
    lblProgress_->setFormat(ProgressText(0));
    // Green for the part done, yellow for the rest, the text centred over both.
    lblProgress_->setStyleSheet("QProgressBar { background: yellow; text-align: center; }"
                                "QProgressBar::chunk { background: lime; }");
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("lblStatus");
    // Without an auto-filled background the colour set by Paint would not cover the label.
    lblStatus_->setAutoFillBackground(true);
    btnDown_ = new QPushButton(Str(S_BATCH_ITEM_DOWNLOAD), this);
    btnDown_->setObjectName("btnDown");
    btnStop_ = new QPushButton(Str(S_BATCH_ITEM_STOP), this);
    btnStop_->setObjectName("btnStop");
    // Stop starts disabled; ShowRunning always enables exactly one of the two buttons.
    btnStop_->setEnabled(false);
    layout->addWidget(lblName_, 2);
    layout->addWidget(lblProgress_, 3);
    layout->addWidget(lblStatus_, 2);
    layout->addWidget(btnDown_);
    layout->addWidget(btnStop_);
    // The callbacks stay empty until OnDownload and OnStop are called, and a click then does
    // nothing.
    connect(btnDown_, &QPushButton::clicked, this, [this] { if (download_) download_(); });
    connect(btnStop_, &QPushButton::clicked, this, [this] { if (stop_) stop_(); });
}

void PcscDownloadItemWidget::Paint(QWidget* widget, const char* colour)
{
    // A null colour clears the style sheet, so the widget returns to its default look.
    widget->setStyleSheet(colour ? QString("background: %1;").arg(colour) : QString());
}

void PcscDownloadItemWidget::ShowRunning(bool running)
{
    btnDown_->setEnabled(!running);
    btnStop_->setEnabled(running);
    // Only a start resets the row; a stop keeps the last progress and result in view.
    if (running) {
        lblProgress_->setValue(0);
        lblProgress_->setFormat(ProgressText(0));
        lblStatus_->clear();
        Paint(lblStatus_, "yellow");
    }
}

void PcscDownloadItemWidget::ShowProgress(int percent)
{
    lblProgress_->setValue(percent);
    // Value and text are set together so the text never disagrees with the filled part.
    lblProgress_->setFormat(ProgressText(percent));
}

void PcscDownloadItemWidget::ShowResult(const QString& text, bool success)
{
    lblStatus_->setText(text);
    Paint(lblStatus_, success ? "aqua" : "red");
}
