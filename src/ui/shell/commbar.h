#pragma once
// The communication bar "通讯设置" above the pages: serial mode with the port and bit-rate
// lists, or network mode with the list of terminals found by the network search.
#include "link/discovery.h"

#include <QComboBox>
#include <QGroupBox>

#include <cstdint>
#include <string>
#include <vector>

class QPushButton;
class QRadioButton;

// A list that announces its drop-down before it opens, so that it can be refilled.
class DropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void DropDown();
};

class CommBar : public QGroupBox {
    Q_OBJECT
public:
    explicit CommBar(QWidget* parent);

    bool UseNetwork() const;
    void SetUseNetwork(bool useNetwork);
    // Enables the controls of the chosen mode and disables those of the other.
    void ApplyMode();

    QComboBox* Ports() const { return cobPorts_; }
    QComboBox* BaudRates() const { return cobBaudrate_; }
    QComboBox* Terminals() const { return cobPoss_; }

    // Refills the port list. The operator's choice never changes here: a chosen port that is
    // gone stays chosen and is shown as missing; the first port is taken only when none was
    // chosen yet.
    void RefreshPorts();
    // The chosen port's name ("COM2", or a device path), empty when none is chosen.
    QString ChosenPort() const;
    // Chooses a port by name, shown as missing when it is not present; an empty name chooses none.
    void ChoosePort(const QString& name);
    // For the automatic port ("chkAutoCOM"): the port list refreshed, then every port from the
    // chosen one on, wrapping around once. Empty in network mode.
    std::vector<std::string> PortsFromChosen();
    // The chosen bit rate, 0 when none is chosen.
    uint32_t ChosenBaudRate() const;
    // The chosen network terminal; false when none is chosen.
    bool ChosenTerminal(POS& pos) const;

    // "搜索": fills the terminal list from a network search.
    void SearchTerminalsClick();

private:
    void SelectText(QComboBox* box, const QString& text, bool firstWhenMissing);
    void FillPorts(const QString& chosen);

    QRadioButton* rbUseSerailPort_;
    QRadioButton* rbUseNetwork_;
    DropDownComboBox* cobPorts_;
    QComboBox* cobBaudrate_;
    QComboBox* cobPoss_;
    QPushButton* btnSearchPos_;
};
