/*
 * Builds the card-information group box and the remaining-uses labels. The widgets get fixed
 * object names and no data; other code finds them by name to fill them. Every value edit is
 * read-only, and the PIN change button starts disabled.
 */
#include "ui/auth/cardinfogroup.h"

#include "common/strings.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Returns the same pointer, so a widget can be created and named in one expression.
template <typename T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent)
{
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setReadOnly(true);
    return edit;
}

} // namespace

// The label has red text and stays hidden until other code shows it.
QLabel* CreateRemainingUsesLabel(const char* name, QWidget* parent)
{
    auto* label = Named(new QLabel(parent), name);
    label->setStyleSheet("color: red");
    label->setVisible(false);
    return label;
}

QGroupBox* CreateCardInfoGroup(QWidget* parent)
{
    auto* group = Named(new QGroupBox(Str(StringId::S_CARD_INFO), parent), "gbCardInfo");
    auto* form = new QFormLayout(group);
    // The kind row holds the type, then the validity, whose stretch 1 takes the spare width, then
    // the remaining uses.
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(Named(new QLabel(group), "labCardType"));
    kindRow->addWidget(Named(new QLabel(group), "lblCardValidTime"), 1);
    kindRow->addWidget(CreateRemainingUsesLabel("labTimes1", group));
    form->addRow(kindRow);
    form->addRow(FormText("lblCardSN"), ReadOnlyEdit("edtCardSN", group));
    form->addRow(FormText("lblCardCustomerName"), ReadOnlyEdit("edtCardCustomerName", group));
    form->addRow(FormText("lblValidTime"), ReadOnlyEdit("edtValidTime", group));
    form->addRow(FormText("lblCardCID"), ReadOnlyEdit("edtCardCID", group));
    // Built disabled; only outside code can enable it.
    auto* modify = Named(new QPushButton(Str(StringId::S_CARD_PIN_MODIFY), group), "btnModifyPinPsw");
    modify->setEnabled(false);
    form->addRow(modify);
    return group;
}
