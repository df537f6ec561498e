#pragma once
// The base window classes. Every window of the program is one of:
//   TfrmBaseForm     what all windows share: centred on the screen, and port lists that follow
//                    arriving and departing serial ports until the window is destroyed;
//   TfrmBaseDialog   a dialog with a bevel and the buttons btnOK "确定(&O)" and btnCancel
//                    "取消(&C)" at the bottom right, caption bar with minimise only;
//   TfrmBaseFormTab  a borderless window that is placed into a tab sheet of the main window.
// TfrmBaseForm is a mix-in, so that a main window, a dialog and a plain widget can share it.
#include <QDialog>
#include <QMetaObject>
#include <QWidget>

#include <functional>

class QComboBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

class TfrmBaseForm {
public:
    explicit TfrmBaseForm(QWidget* self) : self_(self) {}
    virtual ~TfrmBaseForm();
    TfrmBaseForm(const TfrmBaseForm&) = delete;
    TfrmBaseForm& operator=(const TfrmBaseForm&) = delete;

    // Fills a port box with the friendly names of the present ports, reselects the entry it
    // showed (none when that port is gone) and widens its drop-down list to the widest entry.
    static void RefillFriendlyPortBox(QComboBox* box);

protected:
    void CentreOnScreen();
    // Runs handler on the user-interface thread whenever a serial port arrives or goes away,
    // until the window is destroyed.
    void FollowPortChanges(std::function<void()> handler);

private:
    QWidget* self_;
    QMetaObject::Connection portConnection_;
};

class TfrmBaseDialog : public QDialog, public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmBaseDialog(QWidget* parent);

protected:
    // The area above the bevel, for the dialog's own controls.
    QVBoxLayout* ClientLayout() const { return clientLayout_; }
    QPushButton* OkButton() const { return btnOK_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    QHBoxLayout* ButtonLayout() const { return buttonLayout_; }
    // Called by btnOK: the dialog closes with OK only when this returns true.
    virtual bool CanAccept() { return true; }

private:
    QVBoxLayout* clientLayout_;
    QHBoxLayout* buttonLayout_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
};

class TfrmBaseFormTab : public QWidget, public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmBaseFormTab(QWidget* parent = nullptr);
};
