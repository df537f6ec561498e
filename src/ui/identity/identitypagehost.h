#pragma once
// The identity page as the main window hosts it: the terminal chosen in the communication bar,
// the window's message boxes and status line.
class QWidget;
class TfrmMainForm;

QWidget* CreateIdentityPage(TfrmMainForm& form, QWidget* parent);
