#pragma once
// TfraBatchBoot_Item: one USB boot device row of the page "USB下载" (435×34): number, device,
// idle/busy icon, the status and progress label and the buttons "下载" and "擦MPU". It shows
// what the row's worker reports (forwarded on the user-interface thread) and forwards the two
// buttons to the station.
#include "boot/usbbootrow.h"

#include <QFrame>
#include <QLabel>

#include <functional>
#include <memory>

class QPushButton;

// lblBootProgress: the status text, or while a block is written a green bar up to the percent,
// yellow after it, with "当前已下载完成%d%%." centred.
class BootProgressLabel : public QLabel {
    Q_OBJECT
public:
    explicit BootProgressLabel(QWidget* parent);
    void ShowPercent(int percent);
    // Colour of the label (red failure, aqua final success, yellow running, none idle).
    void ShowStatus(const QString& text, const QColor& background);
    int Percent() const { return percent_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int percent_ = -1;   // -1: the text is shown
};

class TfraBatchBoot_Item : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 435;
    static constexpr int kHeight = 34;

    using StartHandler = std::function<void(BatchBootRow&, BOOT_OPERATION)>;
    TfraBatchBoot_Item(std::shared_ptr<BatchBootRow> row, StartHandler start, QWidget* parent);

    BatchBootRow& Row() const { return *row_; }
    // The worker's reports (row message wParam 1, 2, 4) and the card's erase right (wParam 3).
    void ShowProgress(int percent);
    void ShowStatus(const BOOT_ROW_STATUS& status);
    void ShowRunning(bool running);
    void ApplyEraseRight(bool allowed);
    void Renumber();

    void btnStartClick();
    void btnEraseMpuClick();

private:
    std::shared_ptr<BatchBootRow> row_;
    StartHandler start_;
    QLabel* lblNo_;
    QLabel* lblBootDrive_;
    QLabel* imgBootStatus_;
    BootProgressLabel* lblBootProgress_;
    QPushButton* btnStart_;
    QPushButton* btnEraseMpu_;
    bool eraseRight_ = false;
    bool running_ = false;
};
