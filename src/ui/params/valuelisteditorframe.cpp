/*
 * Shows one ParamFile as a name/value grid with a message list below it, and keeps the file as the
 * only store of values. FillGrid maps grid rows to the file's visible rows through rowOfGridRow_,
 * which every other method uses to reach a row's PARAM_ROW. An edit arrives through itemChanged,
 * is converted to its stored form and set in the file. The cell is then rewritten from the file,
 * and the row's look and the message list are refreshed. Enter, whether in an editor or on the
 * grid, moves to the next row only when ParamEnterMovesOn allows it.
 */
#include "ui/params/valuelisteditorframe.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "params/paramproblem.h"
#include "params/paramrules.h"
#include "ui/params/paramvaluedelegate.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;
const QColor kInvalidBackground(255, 214, 214);

// The reason a row cannot be edited, for its tool tip.
QString ReadOnlyReason(const PARAM_ROW& row)
{
    if (!row.reason)
        return QString();
    if (row.reason.code == ParamProblemCode::DuplicateName)
        return Utf8(ParamProblemText(row.reason));
    return Utf8(StrPrintf(LoadStr(S_PARAM_READ_ONLY_DEFINITION_FMT),
                          ParamProblemText(row.reason).c_str()));
}

} // namespace

TfraValueListEditor::TfraValueListEditor(ParamFile& file, QWidget* parent)
    : QWidget(parent), file_(file)
{
    setObjectName("TfraValueListEditor");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new QTableWidget(0, 2, this);
    grid_->setObjectName("ValueListEditor");
    grid_->setHorizontalHeaderLabels({FormText("colParamName"), FormText("colParamValue")});
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->verticalHeader()->setVisible(false);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                           QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // The lambda gives the delegate null for read-only and out-of-range rows, so those rows never
    // get an editor.
    delegate_ = new ParamValueDelegate([this](int row) { return AttributeOfGridRow(row); }, grid_);
    grid_->setItemDelegateForColumn(kValueColumn, delegate_);
    grid_->installEventFilter(this);
    layout->addWidget(grid_, 1);

    messages_ = new QListWidget(this);
    messages_->setObjectName("lstParamMessages");
    messages_->setMaximumHeight(120);
    layout->addWidget(messages_);

    // The grid is filled before itemChanged is connected, and FillGrid blocks the grid's signals
    // too, so building the items never reaches ValueChanged.
    FillGrid();
    ShowMessages();
    connect(grid_, &QTableWidget::itemChanged, this, &TfraValueListEditor::ValueChanged);
    connect(delegate_, &ParamValueDelegate::EnterAccepted, this, &TfraValueListEditor::MoveToNextRow);
}

void TfraValueListEditor::FillGrid()
{
    const QSignalBlocker block(grid_);
    // Only visible rows get grid rows. For example, visible file rows {0, 2, 5} put file row 5 at
    // grid row 2.
    rowOfGridRow_ = file_.VisibleRows();
    grid_->setRowCount(static_cast<int>(rowOfGridRow_.size()));
    for (int r = 0; r < grid_->rowCount(); ++r) {
        const PARAM_ROW& row = file_.Rows()[rowOfGridRow_[static_cast<size_t>(r)]];
        auto* name = new QTableWidgetItem(Utf8(row.name));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid_->setItem(r, kNameColumn, name);
        grid_->setItem(r, kValueColumn,
                       new QTableWidgetItem(Utf8(ParamDisplayText(row.attribute, row.value))));
        ShowRowState(r);
    }
    grid_->resizeColumnToContents(kNameColumn);
    // The first value cell becomes current so typing and Enter start on the first parameter; an
    // empty file leaves no current cell.
    if (grid_->rowCount() > 0)
        grid_->setCurrentCell(0, kValueColumn);
}

const KEY_ATTRIBUTE* TfraValueListEditor::AttributeOfGridRow(int gridRow) const
{
    if (gridRow < 0 || static_cast<size_t>(gridRow) >= rowOfGridRow_.size())
        return nullptr;
    const PARAM_ROW& row = file_.Rows()[rowOfGridRow_[static_cast<size_t>(gridRow)]];
    // Read-only rows report no attribute, which is how the delegate knows to refuse them an
    // editor.
    return row.readOnly ? nullptr : &row.attribute;
}

void TfraValueListEditor::ShowRowState(int gridRow)
{
    const QSignalBlocker block(grid_);
    const size_t index = rowOfGridRow_[static_cast<size_t>(gridRow)];
    const PARAM_ROW& row = file_.Rows()[index];
    QTableWidgetItem* item = grid_->item(gridRow, kValueColumn);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!row.readOnly)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    const PARAM_PROBLEM problem = file_.RowProblem(index);
    // A read-only reason takes precedence over the value's problem in the tool tip. The red
    // background appears only for a value problem on a row without a reason.
    QString tip = row.reason ? ReadOnlyReason(row) : Utf8(ParamProblemText(problem));
    if (row.reason || row.readOnly)
        item->setForeground(grid_->palette().color(QPalette::Disabled, QPalette::Text));
    item->setBackground(problem && !row.reason ? QBrush(kInvalidBackground) : QBrush());
    item->setToolTip(tip);
    grid_->item(gridRow, kNameColumn)->setToolTip(tip);
}

void TfraValueListEditor::ValueChanged(QTableWidgetItem* item)
{
    if (item->column() != kValueColumn)
        return;
    const int gridRow = item->row();
    const size_t index = rowOfGridRow_[static_cast<size_t>(gridRow)];
    const PARAM_ROW& row = file_.Rows()[index];
    // The file receives the stored form of the typed display text. The cell is then rewritten from
    // what the file kept, under a blocker so the rewrite does not call ValueChanged again, so the
    // grid shows any change the file made to the value.
    file_.SetValue(index, ParamStoredValue(row.attribute, item->text().toStdString()));
    {
        const QSignalBlocker block(grid_);
        item->setText(Utf8(ParamDisplayText(row.attribute, file_.Rows()[index].value)));
    }
    ShowRowState(gridRow);
    // An edit can add or remove invalid-edit messages, so the list is rebuilt after each one.
    ShowMessages();
}

void TfraValueListEditor::ShowMessages()
{
    messages_->clear();
    for (const PARAM_MESSAGE& message : file_.Messages())
        messages_->addItem(Utf8(ParamMessageText(message)));
    for (const PARAM_MESSAGE& message : file_.InvalidEdits())
        messages_->addItem(Utf8(ParamMessageText(message)));
    // The list is hidden only when both the file's messages and its invalid edits are empty.
    messages_->setVisible(messages_->count() > 0);
}

void TfraValueListEditor::MoveToNextRow(int gridRow)
{
    if (grid_->rowCount() == 0)
        return;
    // The move wraps: with 4 rows, Enter on grid row 3 goes to row 0. Focus returns to the grid
    // because the editor has just closed.
    grid_->setCurrentCell((gridRow + 1) % grid_->rowCount(), kValueColumn);
    grid_->setFocus();
}

// Enter on the grid itself (no editor open) follows the same rule as Enter in an editor.
bool TfraValueListEditor::eventFilter(QObject* object, QEvent* event)
{
    // (Enter in an open editor never gets here: the delegate takes it.)
    if (object == grid_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const int gridRow = grid_->currentRow();
            // With no current row, Enter is swallowed and nothing happens.
            if (gridRow < 0)
                return true;
            const PARAM_ROW& row = file_.Rows()[rowOfGridRow_[static_cast<size_t>(gridRow)]];
            // With no editor open, the check uses the value stored in the file, not the cell text.
            // The key is consumed even when the row does not move on.
            if (ParamEnterMovesOn(row.attribute, row.value))
                MoveToNextRow(gridRow);
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}
