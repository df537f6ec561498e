#pragma once
// The in-place editors of the parameter grid: a line edit that takes only what the row's
// type allows (STRING, NUMBER, HEX, INT), a pick list for BOOLEAN and SELECT rows. Enter
// commits and moves on only when the value's length is within the row's limits; otherwise
// the editor stays open.
#include "params/paramtypes.h"

#include <QStyledItemDelegate>
#include <QValidator>

#include <functional>

class ParamValueValidator : public QValidator {
public:
    ParamValueValidator(KEY_ATTRIBUTE attribute, QObject* parent)
        : QValidator(parent), attribute_(std::move(attribute))
    {
    }
    State validate(QString& input, int& pos) const override;

private:
    KEY_ATTRIBUTE attribute_;
};

class ParamValueDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // attributeOf gives the attribute of a grid row (never null for an editable row).
    ParamValueDelegate(std::function<const KEY_ATTRIBUTE*(int row)> attributeOf, QObject* parent)
        : QStyledItemDelegate(parent), attributeOf_(std::move(attributeOf))
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

signals:
    // Enter was accepted in the editor of row: the grid moves on to the next row.
    void EnterAccepted(int row);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    std::function<const KEY_ATTRIBUTE*(int row)> attributeOf_;
};
