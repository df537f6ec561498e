/*
 * Holds the communication bar, which works in serial mode or network mode; ApplyMode enables only
 * the chosen mode's controls. The port list is rebuilt from the present ports each time its
 * drop-down opens. Each port item keeps its name under kNameRole apart from its shown text, so a
 * chosen port that has gone can show a marked text while ChosenPort still returns its name. A
 * network search fills the terminal list, storing each terminal's address, port and name under
 * item roles, and ChosenTerminal reads them back.
 */
#include "ui/shell/commbar.h"

#include "link/portdiscovery.h"
#include "link/serialport.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/responsivework.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace {
// Item data roles. kNameRole holds the port name in cobPorts_ and the terminal's raw name bytes in
// cobPoss_.
constexpr int kAddressRole = Qt::UserRole;
constexpr int kPortRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;
}

void DropDownComboBox::showPopup()
{
    // The signal is emitted before the popup opens, so a receiver can refill the items it is about
    // to show.
    emit DropDown();
    QComboBox::showPopup();
}

CommBar::CommBar(QWidget* parent) : QGroupBox(parent)
{
    setObjectName("grpCommunication");
    setTitle(FormText("grpCommunication"));

    rbUseSerailPort_ = new QRadioButton(FormText("rbUseSerailPort"), this);
    rbUseSerailPort_->setObjectName("rbUseSerailPort");
    rbUseSerailPort_->setChecked(true);
    cobPorts_ = new DropDownComboBox(this);
    cobPorts_->setObjectName("cobPorts");
    cobPorts_->setMinimumContentsLength(8);
    auto* lblBaudrate = new QLabel(FormText("lblBaudrate"), this);
    lblBaudrate->setObjectName("lblBaudrate");
    cobBaudrate_ = new QComboBox(this);
    cobBaudrate_->setObjectName("cobBaudrate");
    for (uint32_t rate : OfferedBaudRates())
        cobBaudrate_->addItem(QString::number(rate));
    // The first offered bit rate is chosen at start.
    cobBaudrate_->setCurrentIndex(0);
    rbUseNetwork_ = new QRadioButton(FormText("rbUseNetwork"), this);
    rbUseNetwork_->setObjectName("rbUseNetwork");
    cobPoss_ = new QComboBox(this);
    cobPoss_->setObjectName("cobPoss");
    cobPoss_->setMinimumContentsLength(18);
    btnSearchPos_ = new QPushButton(FormText("btnSearchPos"), this);
    btnSearchPos_->setObjectName("btnSearchPos");

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(rbUseSerailPort_);
    layout->addWidget(cobPorts_);
    layout->addWidget(lblBaudrate);
    layout->addWidget(cobBaudrate_);
    layout->addSpacing(16);
    layout->addWidget(rbUseNetwork_);
    layout->addWidget(cobPoss_);
    layout->addWidget(btnSearchPos_);
    layout->addStretch(1);

    // The ports are refreshed on every drop-down, not on a timer.
    connect(cobPorts_, &DropDownComboBox::DropDown, this, &CommBar::RefreshPorts);
    // clicked comes only from the operator; SetUseNetwork calls ApplyMode itself.
    connect(rbUseSerailPort_, &QRadioButton::clicked, this, &CommBar::ApplyMode);
    connect(rbUseNetwork_, &QRadioButton::clicked, this, &CommBar::ApplyMode);
    connect(btnSearchPos_, &QPushButton::clicked, this, &CommBar::SearchTerminalsClick);
    ApplyMode();
}

bool CommBar::UseNetwork() const
{
    return rbUseNetwork_->isChecked();
}

void CommBar::SetUseNetwork(bool useNetwork)
{
    (useNetwork ? rbUseNetwork_ : rbUseSerailPort_)->setChecked(true);
    ApplyMode();
}

void CommBar::ApplyMode()
{
    const bool network = UseNetwork();
    cobPoss_->setEnabled(network);
    btnSearchPos_->setEnabled(network);
    cobPorts_->setEnabled(!network);
    cobBaudrate_->setEnabled(!network);
}

void CommBar::SelectText(QComboBox* box, const QString& text, bool firstWhenMissing)
{
    int index = box->findText(text);
    // For example, a remembered terminal missing after a search gives the new list's first entry,
    // and an empty list gives -1, which selects nothing.
    if (index < 0 && firstWhenMissing && box->count() > 0)
        index = 0;
    box->setCurrentIndex(index);
}

void CommBar::RefreshPorts()
{
    // The name is read from the item data before the rebuild, so it survives the clear.
    QString chosen = ChosenPort();
    FillPorts(chosen);
    // A first port is taken only when nothing was chosen; a missing chosen port stays chosen.
    if (chosen.isEmpty() && cobPorts_->count() > 0)
        cobPorts_->setCurrentIndex(0);
}

// Lists the present ports and, when the chosen one is not present, that one marked missing.
void CommBar::FillPorts(const QString& chosen)
{
    std::vector<std::string> present;
    FillPortList(present, false, "");
    QStringList names;
    QStringList texts;
    for (const std::string& name : present) {
        names << Utf8(name);
        texts << Utf8(name);
    }
    // For example, if COM5 is chosen while only COM1 and COM3 are present, the names are COM1,
    // COM3 and COM5, the third text is the S_PORT_MISSING_FMT text for COM5, and chosenIndex is 2.
    if (!chosen.isEmpty() && !names.contains(chosen)) {
        names << chosen;
        texts << Utf8(StrPrintf(LoadStr(StringId::S_PORT_MISSING_FMT), chosen.toUtf8().constData()));
    }
    const int chosenIndex = chosen.isEmpty() ? -1 : static_cast<int>(names.indexOf(chosen));
    QStringList shown;
    for (int i = 0; i < cobPorts_->count(); ++i)
        shown << cobPorts_->itemText(i);
    // Rebuilding an unchanged list would close an open drop-down.
    if (shown == texts && cobPorts_->currentIndex() == chosenIndex)
        return;
    // The blocker keeps the clear and the refill from emitting index changes for the passing
    // states, including the final setCurrentIndex.
    QSignalBlocker block(cobPorts_);
    cobPorts_->clear();
    for (int i = 0; i < names.size(); ++i) {
        cobPorts_->addItem(texts[i]);
        cobPorts_->setItemData(i, names[i], kNameRole);
    }
    cobPorts_->setCurrentIndex(chosenIndex);
}

QString CommBar::ChosenPort() const
{
    int index = cobPorts_->currentIndex();
    // No selection gives an empty name.
    return index < 0 ? QString() : cobPorts_->itemData(index, kNameRole).toString();
}

void CommBar::ChoosePort(const QString& name)
{
    // A name that is not present is listed as missing; an empty name leaves the index at -1.
    FillPorts(name);
}

std::vector<std::string> CommBar::PortsFromChosen()
{
    std::vector<std::string> ports;
    if (UseNetwork())
        return ports;
    RefreshPorts();
    const int count = cobPorts_->count();
    // A missing selection starts at 0. For example, with 4 ports and the current index 2, the
    // order is 2, 3, 0, 1. A chosen port shown as missing is an item too, so it is included.
    const int start = std::max(0, cobPorts_->currentIndex());
    for (int i = 0; i < count; ++i)
        ports.push_back(cobPorts_->itemData((start + i) % count, kNameRole).toString().toStdString());
    return ports;
}

uint32_t CommBar::ChosenBaudRate() const
{
    // A non-numeric text also gives 0 through toUInt.
    return cobBaudrate_->currentIndex() < 0 ? 0 : cobBaudrate_->currentText().toUInt();
}

bool CommBar::ChosenTerminal(POS& pos) const
{
    int index = cobPoss_->currentIndex();
    // An empty or blank entry counts as no choice.
    if (index < 0 || cobPoss_->currentText().trimmed().isEmpty())
        return false;
    pos.address = cobPoss_->itemData(index, kAddressRole).toString().toStdString();
    pos.port = cobPoss_->itemData(index, kPortRole).toInt();
    pos.name = cobPoss_->itemData(index, kNameRole).toByteArray().toStdString();
    // An item without an address gives false, even after pos was filled.
    return !pos.address.empty();
}

void CommBar::SearchTerminalsClick()
{
    // The shown text is taken before clear() so the same terminal can be reselected after the
    // search.
    QString remembered = cobPoss_->currentText();
    cobPoss_->clear();
    std::vector<POS> found;
    std::string failures;
    // The failure text is loaded before the search starts and passed into it.
    const std::string bindFailedText = LoadStr(StringId::S_UDP_BIND_FAILED);
    // found and failures are captured by reference and hold the search's results when the call
    // returns.
    RunKeepingWindowResponsive([&] { failures = SearchTerminals(found, bindFailedText); });
    for (const POS& pos : found) {
        cobPoss_->addItem(DisplayText(PosDisplayText(pos)));
        int index = cobPoss_->count() - 1;
        cobPoss_->setItemData(index, QString::fromStdString(pos.address), kAddressRole);
        cobPoss_->setItemData(index, pos.port, kPortRole);
        cobPoss_->setItemData(index, QByteArray::fromStdString(pos.name), kNameRole);
    }
    SelectText(cobPoss_, remembered, true);
    if (!failures.empty())
        CaptionedBox(window(), Str(StringId::S_UDP_BROADCAST_INFO), Utf8(failures));
}
