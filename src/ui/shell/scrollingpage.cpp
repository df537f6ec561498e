/*
 * Puts a page's content into a frameless, resizable scroll area that fills the page through a
 * margin-free layout.
 */
#include "ui/shell/scrollingpage.h"

#include <QScrollArea>
#include <QVBoxLayout>

void PlaceInScrollArea(QWidget* page, QWidget* content)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(content->objectName() + "Scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    layout->addWidget(scroll);
}
