#pragma once
// The editing frame of one parameter file: the name/value grid "ValueListEditor" (columns
// "参数名称" and "参数值", one row per visible parameter in file order) and, below it, the
// per-line messages of the file ("lstParamMessages", hidden when there are none).
//
// Values are edited in the ParamFile; the grid only shows them. A row that breaks its rule is
// shown on a red background with the reason as its tool tip; read-only rows (READ_ONLY, a
// malformed definition, a repeated name, a file that is not written back) cannot be edited.
#include "params/paramfile.h"

#include <QWidget>

#include <vector>

class ParamValueDelegate;
class QListWidget;
class QTableWidget;
class QTableWidgetItem;

class TfraValueListEditor : public QWidget {
    Q_OBJECT
public:
    TfraValueListEditor(ParamFile& file, QWidget* parent);

    QTableWidget* Grid() const { return grid_; }
    QListWidget* MessageList() const { return messages_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void FillGrid();
    void ValueChanged(QTableWidgetItem* item);
    void ShowRowState(int gridRow);
    void ShowMessages();
    void MoveToNextRow(int gridRow);
    const KEY_ATTRIBUTE* AttributeOfGridRow(int gridRow) const;

    ParamFile& file_;
    std::vector<size_t> rowOfGridRow_;   // grid row -> index into file_.Rows()
    QTableWidget* grid_;
    QListWidget* messages_;
    ParamValueDelegate* delegate_;
};
