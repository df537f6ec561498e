#pragma once
// The card-information group "卡片信息:" (gbCardInfo) of the identity page: the inserted card's
// kind and validity, its serial number, customer name, validity and CID (read-only), its
// remaining uses (labTimes1) and "修改卡片密码" (btnModifyPinPsw). The card window fills the
// controls by name whenever it applies the card and wires the button to the PIN change.
class QGroupBox;
class QLabel;
class QWidget;

QGroupBox* CreateCardInfoGroup(QWidget* parent);

// A remaining-uses label (labTimes1, labTimes2): hidden until a counted card is in use.
QLabel* CreateRemainingUsesLabel(const char* name, QWidget* parent);
