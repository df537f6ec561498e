/*
 * Draws one row of the batch boot list: its number, the device, a busy or idle icon, a progress
 * label, and start and erase buttons. The label has two modes: while a percent is set it paints
 * its own green and yellow bar, and after ShowStatus it is a plain label on a coloured background.
 * Both buttons pass the shared row and an operation code to the start handler the list supplied.
 * The erase button is enabled only while the row is idle and the erase right has been granted.
 */
#include "ui/boot/batchbootitem.h"

#include "common/textutil.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

using enum StringId;

namespace {

const QColor kFailed(Qt::red);
const QColor kSucceeded(0x00, 0xFF, 0xFF);   // aqua
const QColor kRunning(Qt::yellow);

// imageList1: index 0 idle, 1 busy.
QPixmap StatusIcon(bool busy)
{
    const auto icon = busy ? QStyle::SP_BrowserReload : QStyle::SP_DialogApplyButton;
    return QApplication::style()->standardIcon(icon).pixmap(16, 16);
}

} // namespace

BootProgressLabel::BootProgressLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName("lblBootProgress");
    QFont font("Consolas");
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(12);
    setFont(font);
    setAutoFillBackground(true);
}

// Values outside 0..100 are ignored, leaving the label as it was.
void BootProgressLabel::ShowPercent(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    percent_ = percent;
    setText(Utf8(StrPrintf(LoadStr(S_CUR_FINISH_DOWN), percent)));
    update();
}

void BootProgressLabel::ShowStatus(const QString& text, const QColor& background)
{
    // A percent of -1 switches paintEvent back to plain label drawing. An invalid colour restores
    // the application's window colour.
    percent_ = -1;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background.isValid() ? background : QApplication::palette().color(QPalette::Window));
    setPalette(palette);
    setText(text);
    update();
}

void BootProgressLabel::paintEvent(QPaintEvent* event)
{
    if (percent_ < 0) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The bar is split by width: at width 200 and 30 percent, 0..60 is green and 60..200 is
    // yellow, with the text centred over both.
    const int done = width() * percent_ / 100;
    painter.fillRect(0, 0, done, height(), Qt::green);
    painter.fillRect(done, 0, width() - done, height(), Qt::yellow);
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

TfraBatchBoot_Item::TfraBatchBoot_Item(std::shared_ptr<BatchBootRow> row, StartHandler start, QWidget* parent)
    : QFrame(parent), row_(std::move(row)), start_(std::move(start))
{
    setObjectName(QString::fromStdString(row_->ComponentName()));
    setFixedHeight(kHeight);
    setMinimumWidth(kWidth);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    lblNo_ = new QLabel(this);
    lblNo_->setObjectName("lblNo");
    lblNo_->setFixedWidth(24);
    lblBootDrive_ = new QLabel(DisplayText(row_->Device()), this);
    lblBootDrive_->setObjectName("lblBootDrive");
    imgBootStatus_ = new QLabel(this);
    imgBootStatus_->setObjectName("imgBootStatus");
    imgBootStatus_->setPixmap(StatusIcon(false));
    lblBootProgress_ = new BootProgressLabel(this);
    btnStart_ = new QPushButton(FormText("btnStart"), this);
    btnStart_->setObjectName("btnStart");
    btnEraseMpu_ = new QPushButton(FormText("btnEraseMpu"), this);
    btnEraseMpu_->setObjectName("btnEraseMpu");
    // Erase starts disabled and is enabled only through ApplyEraseRight or ShowRunning(false) once
    // the right is granted.
    btnEraseMpu_->setEnabled(false);
    layout->addWidget(lblNo_);
    layout->addWidget(lblBootDrive_);
    layout->addWidget(imgBootStatus_);
    layout->addWidget(lblBootProgress_, 1);
    layout->addWidget(btnStart_);
    layout->addWidget(btnEraseMpu_);
    connect(btnStart_, &QPushButton::clicked, this, &TfraBatchBoot_Item::btnStartClick);
    connect(btnEraseMpu_, &QPushButton::clicked, this, &TfraBatchBoot_Item::btnEraseMpuClick);
    Renumber();
}

void TfraBatchBoot_Item::Renumber()
{
    // The number is read from the shared row each time, so calling this again shows the row's
    // current number.
    lblNo_->setText(QString::number(row_->Number()));
}

void TfraBatchBoot_Item::ShowProgress(int percent)
{
    lblBootProgress_->ShowPercent(percent);
}

void TfraBatchBoot_Item::ShowStatus(const BOOT_ROW_STATUS& status)
{
    QColor background;
    // Colours are chosen in order of precedence: failure is red even on a final status, a
    // successful final status is aqua, and a running row is yellow. Otherwise an invalid colour
    // leaves the default background.
    if (!status.ok)
        background = kFailed;
    else if (status.final)
        background = kSucceeded;
    else if (running_)
        background = kRunning;
    lblBootProgress_->ShowStatus(Utf8(status.text), background);
}

void TfraBatchBoot_Item::ShowRunning(bool running)
{
    running_ = running;
    imgBootStatus_->setPixmap(StatusIcon(running));
    if (running) {
        // Repainting the current text in yellow also ends the percent bar, since ShowStatus resets
        // the percent.
        lblBootProgress_->ShowStatus(lblBootProgress_->text(), kRunning);
        btnStart_->setEnabled(false);
        btnEraseMpu_->setEnabled(false);
    } else {
        btnStart_->setEnabled(true);
        btnEraseMpu_->setEnabled(eraseRight_);
    }
}

void TfraBatchBoot_Item::ApplyEraseRight(bool allowed)
{
    eraseRight_ = allowed;
    // While running, the right is only stored; ShowRunning(false) applies it when the run ends.
    if (!running_)
        btnEraseMpu_->setEnabled(allowed);
}

void TfraBatchBoot_Item::btnStartClick()
{
    start_(*row_, kBootOpDownload);
}

void TfraBatchBoot_Item::btnEraseMpuClick()
{
    start_(*row_, kBootOpEraseMpu);
}
