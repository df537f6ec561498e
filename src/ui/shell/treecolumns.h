#pragma once
// Trees whose long lines scroll sideways instead of being cut with "…": every column is as
// wide as its contents and the horizontal scroll bar appears when they do not fit.
class QTreeView;

void FitColumnsToContents(QTreeView* tree);
