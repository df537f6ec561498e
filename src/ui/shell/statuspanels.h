#pragma once
// The main window's status bar: panel 0 (180 pixels, centred) shows the clock, panel 1 the
// messages. A double click copies the message to the clipboard.
#include <QLabel>
#include <QStatusBar>

class StatusMessagePanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusMessagePanel(QWidget* parent);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class StatusPanels : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusPanels(QWidget* parent);

    // Panel 0: the local time "YYYY-MM-DD HH:MM:SS".
    void ShowClock();
    // Panel 1.
    void SetMessage(const QString& text) { message_->setText(text); }
    QString Message() const { return message_->text(); }
    QLabel* MessagePanel() const { return message_; }

private:
    QLabel* clock_;
    StatusMessagePanel* message_;
};
