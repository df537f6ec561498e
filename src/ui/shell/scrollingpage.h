#pragma once
// A page taller or wider than the window's default size keeps every control whole: its content
// sits in a frameless scroll area that fills the page, is stretched to the page when there is
// room, and scrolls when there is not (instead of being squeezed until controls overlap).
class QWidget;

void PlaceInScrollArea(QWidget* page, QWidget* content);
