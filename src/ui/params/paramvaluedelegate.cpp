/*
 * Supplies the in-place editors of the parameter grid's value column. createEditor gives BOOLEAN
 * and SELECT rows a combo box of display texts and every other row a line edit guarded by
 * ParamValueValidator. It tags each editor with its grid row and routes the editor's key presses
 * through the delegate. setEditorData and setModelData move text between the model's edit role and
 * the editor. eventFilter takes Return and Enter, lets a line edit leave only when
 * ParamEnterMovesOn accepts its text, and then commits, closes and emits EnterAccepted.
 */
#include "ui/params/paramvaluedelegate.h"

#include "params/paramrules.h"
#include "ui/shell/displaytext.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// Dynamic property that stores the grid row on each editor, because eventFilter only receives the
// editor object and must find the row's attribute again.
constexpr const char* kRowProperty = "paramRow";

bool IsPickList(const KEY_ATTRIBUTE& attribute)
{
    return attribute.type == PARAM_BOOLEAN || attribute.type == PARAM_SELECT;
}

// Only the display side of this map reaches the combo box, so the combo's texts are display texts
// and setEditorData matches the model's text against them.
const std::map<std::string, std::string>& PickList(const KEY_ATTRIBUTE& attribute)
{
    return attribute.type == PARAM_BOOLEAN ? attribute.boolean.storedToDisplay
                                           : attribute.select.storedToDisplay;
}

} // namespace

// AcceptParamEdit either refuses the text, so Qt rejects the keystroke, or returns a normalised
// form that is always reported Acceptable, never Intermediate.
QValidator::State ParamValueValidator::validate(QString& input, int& pos) const
{
    std::optional<std::string> accepted = AcceptParamEdit(attribute_, input.toStdString());
    if (!accepted)
        return Invalid;
    QString normalised = Utf8(*accepted);
    // When normalisation changes the length, the cursor moves by the difference and is clamped to
    // the new text. For example, 5 characters with pos 5 normalised to 4 characters give pos 4.
    if (normalised != input) {
        pos = std::max(0, std::min<int>(pos - static_cast<int>(input.size() - normalised.size()),
                                        static_cast<int>(normalised.size())));
        input = normalised;
    }
    return Acceptable;
}

QWidget* ParamValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const
{
    // A null attribute, such as a read-only row, gets no editor at all, so the cell stays
    // uneditable even when an edit trigger fires.
    const KEY_ATTRIBUTE* attribute = attributeOf_(index.row());
    if (!attribute)
        return nullptr;
    QWidget* editor = nullptr;
    if (IsPickList(*attribute)) {
        auto* list = new QComboBox(parent);
        for (const auto& [stored, display] : PickList(*attribute))
            list->addItem(Utf8(display));
        editor = list;
    } else {
        auto* line = new QLineEdit(parent);
        line->setValidator(new ParamValueValidator(*attribute, line));
        line->setFrame(false);
        editor = line;
    }
    // The filter is installed on the delegate, so it sees the editor's key presses before the
    // editor does. The const_cast is needed because createEditor is const.
    editor->setObjectName("edtParamValue");
    editor->setProperty(kRowProperty, index.row());
    editor->installEventFilter(const_cast<ParamValueDelegate*>(this));
    return editor;
}

void ParamValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    // A text missing from the list makes findText return -1, which leaves no current item;
    // setModelData then keeps the old value.
    if (auto* list = qobject_cast<QComboBox*>(editor))
        list->setCurrentIndex(list->findText(text));
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
}

void ParamValueDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const
{
    if (auto* list = qobject_cast<QComboBox*>(editor)) {
        // Nothing chosen (a stored value without an entry): the value stays as it is.
        if (list->currentIndex() >= 0)
            model->setData(index, list->currentText(), Qt::EditRole);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // Line-edit text has already passed the validator, which may have normalised it, so it is
        // written as it stands.
        model->setData(index, line->text(), Qt::EditRole);
    }
}

bool ParamValueDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter are always consumed here: either refused, with the editor kept open, or
        // turned into commit and move. Combo boxes have no line edit, skip the length check and
        // always move on.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const int row = editor->property(kRowProperty).toInt();
            const KEY_ATTRIBUTE* attribute = attributeOf_(row);
            auto* line = qobject_cast<QLineEdit*>(editor);
            const std::string text = line ? line->text().toStdString() : std::string();
            if (attribute && line && !ParamEnterMovesOn(*attribute, text))
                return true;   // stays in the editor
            // Commit comes before close so the value reaches the model while the editor still
            // exists. EnterAccepted comes last so the frame moves the current cell only after the
            // edit is finished.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            emit EnterAccepted(row);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
