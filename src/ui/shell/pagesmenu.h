#pragma once
// The pages the settings loader hides can be shown again: the settings key Options/ShowPages
// lists their object names (separated by commas, e.g. "tabSN"), and the menu "页面(&P)" ticks
// a page on or off and keeps that list up to date. The download page is always shown; the
// menu offers only pages that have been built (not bare placeholders).
class QMenuBar;
class QTabWidget;
class TfrmMainForm;

// Shows the hidden pages the settings ask for (after LoadSettings has hidden them).
void ShowChosenPages(QTabWidget* pages);

// Adds "页面(&P)" to the menu bar.
void AddPagesMenu(TfrmMainForm& form, QMenuBar* menuBar);
