#pragma once
// Sizes that keep a control's content whole: a text box as wide as the text it usually holds,
// a list column at least as wide as its header text. Computed from the control's own font and
// style, so they hold in both languages and on every platform.
class QLineEdit;
class QTreeWidget;

// The width a line edit needs to show characters digits.
int LineEditWidthFor(const QLineEdit* edit, int characters);
// Makes the edit at least that wide.
void FitLineEditTo(QLineEdit* edit, int characters);
// Widens every column of the list that is narrower than its header text.
void FitColumnsToHeaders(QTreeWidget* list);
