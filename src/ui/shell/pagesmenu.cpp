/*
 * Keeps the comma-separated setting Options/ShowPages in step with which tabs are visible.
 * ChosenPages reads it, WriteChosenPages stores it, and ShowChosenPages makes the listed tabs
 * visible at start. AddPagesMenu adds a menu that FillMenu rebuilds each time it opens. Toggling
 * an entry shows or hides its tab and rewrites the list; the page's name is removed first and
 * added back only when shown, so after a toggle it appears at most once.
 */
#include "ui/shell/pagesmenu.h"

#include "common/settings.h"
#include "ui/shell/downloadpage.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"

#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTabWidget>

namespace {

constexpr const char* kSection = "Options";
constexpr const char* kKey = "ShowPages";

// Blank entries and surrounding spaces are dropped, so a missing or empty setting gives an empty
// list; for example " tabSN, ,tabKey" yields tabSN and tabKey.
QStringList ChosenPages()
{
    QStringList names;
    for (const QString& name : QString::fromStdString(ReadSettingText(kSection, kKey, "")).split(','))
        if (!name.trimmed().isEmpty())
            names << name.trimmed();
    return names;
}

void WriteChosenPages(const QStringList& names)
{
    WriteSettingText(kSection, kKey, names.join(',').toStdString());
}

// A page that holds controls (the placeholders of subsystems without a page hold none).
bool Built(QWidget* page)
{
    return !page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

void FillMenu(TfrmMainForm& form, QMenu* menu)
{
    menu->clear();
    QTabWidget* pages = form.Pages();
    const QStringList chosen = ChosenPages();
    for (int i = 0; i < pages->count(); ++i) {
        QWidget* page = pages->widget(i);
        if (page == form.Download() || !Built(page))
            continue;
        // Every '&' is stripped from the tab text so the menu entry does not carry the tab's
        // mnemonic.
        QAction* action = menu->addAction(pages->tabText(i).remove('&'));
        action->setObjectName("mnuPage_" + page->objectName());
        action->setCheckable(true);
        action->setChecked(pages->isTabVisible(i));
        // The page whose job runs stays where it is.
        action->setEnabled(page != form.PageInUse());
        // The list is reread from the settings on each toggle rather than kept in memory, so
        // entries written elsewhere survive.
        QObject::connect(action, &QAction::toggled, &form, [&form, page](bool shown) {
            QTabWidget* tabs = form.Pages();
            tabs->setTabVisible(tabs->indexOf(page), shown);
            QStringList names = ChosenPages();
            names.removeAll(page->objectName());
            if (shown)
                names << page->objectName();
            WriteChosenPages(names);
        });
    }
}

} // namespace

void ShowChosenPages(QTabWidget* pages)
{
    for (const QString& name : ChosenPages()) {
        QWidget* page = pages->findChild<QWidget*>(name);
        const int index = page ? pages->indexOf(page) : -1;
        if (index >= 0)
            pages->setTabVisible(index, true);
    }
}

void AddPagesMenu(TfrmMainForm& form, QMenuBar* menuBar)
{
    QMenu* menu = menuBar->addMenu(FormText("mnuPages"));
    menu->setObjectName("mnuPages");
    // Pages are built after the menu; the list is made each time the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&form, menu] { FillMenu(form, menu); });
}
