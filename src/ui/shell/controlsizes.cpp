/*
 * Derives widths from each control's own font metrics and size hint. A line edit's frame and
 * margins are what is left of its size hint after its room for "x" characters is taken off, and
 * the wanted digits are measured on top of that. A list column is only ever widened, to its header
 * section's size hint.
 */
#include "ui/shell/controlsizes.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

// QLineEdit's size hint makes room for this many "x" plus the frame and margins.
constexpr int kLineEditHintCharacters = 17;

} // namespace

int LineEditWidthFor(const QLineEdit* edit, int characters)
{
    const QFontMetrics metrics = edit->fontMetrics();
    // For example, a size hint of 150 with a 7-pixel "x" leaves 150 - 119 = 31 for frame and
    // margins; six 8-pixel digits then give 31 + 48 = 79.
    const int frameAndMargins =
        edit->sizeHint().width() - metrics.horizontalAdvance(QLatin1Char('x')) * kLineEditHintCharacters;
    return frameAndMargins + metrics.horizontalAdvance(QString(characters, QLatin1Char('0')));
}

void FitLineEditTo(QLineEdit* edit, int characters)
{
    edit->setMinimumWidth(LineEditWidthFor(edit, characters));
}

void FitColumnsToHeaders(QTreeWidget* list)
{
    QHeaderView* header = list->header();
    for (int column = 0; column < list->columnCount(); ++column) {
        const int needed = header->sectionSizeHint(column);
        // Columns already wider than their header keep their width.
        if (list->columnWidth(column) < needed)
            list->setColumnWidth(column, needed);
    }
}
