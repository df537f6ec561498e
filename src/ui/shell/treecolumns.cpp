#include "ui/shell/treecolumns.h"

#include <QHeaderView>
#include <QTreeView>

void FitColumnsToContents(QTreeView* tree)
{
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    // Clearing the tree makes its sections anew, with the default mode: set it again then.
    auto fit = [header] { header->setSectionResizeMode(QHeaderView::ResizeToContents); };
    fit();
    QObject::connect(header, &QHeaderView::sectionCountChanged, header, fit);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setTextElideMode(Qt::ElideNone);
}
