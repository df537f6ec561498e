#pragma once
// The main window's status bar: panel 0 (180 pixels, centred) shows the clock, panel 1 the
// messages on one line (line breaks shown as blanks, so a long report cannot grow the bar and
// push the page's buttons); the full text is the tooltip and what a double click copies.
#include <QLabel>
#include <QStatusBar>

class StatusMessagePanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusMessagePanel(QWidget* parent);
    void SetFullText(const QString& text);
    const QString& FullText() const { return fullText_; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString fullText_;
};

class StatusPanels : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusPanels(QWidget* parent);

    // Panel 0: the local time "YYYY-MM-DD HH:MM:SS".
    void ShowClock();
    // Panel 1.
    void SetMessage(const QString& text) { message_->SetFullText(text); }
    QString Message() const { return message_->FullText(); }
    QLabel* MessagePanel() const { return message_; }

private:
    QLabel* clock_;
    StatusMessagePanel* message_;
};
