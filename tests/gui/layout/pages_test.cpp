// Every page of the main window at the window's default size, in Chinese and in English: each
// control is whole. The walk shows each page in turn and fails on
// - sibling controls that overlap,
// - a control smaller than it needs: a caption (button, box, label) narrower or lower than its
//   size hint, an input lower than its size hint or narrower than its minimum, a group box
//   smaller than what its content needs, a text box with a length limit too narrow to show that
//   many digits (up to 32),
// - a list column narrower than its header text.
// Sizes come from the fonts the offscreen platform renders with, so only relations between a
// control's size and what the same fonts need are checked, never pixel values.
#include "guitestkit.h"

#include "common/strings.h"
#include "ui/shell/mainform.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

using namespace guitest;

namespace {

// The widest line edit the rule asks for, in digits.
constexpr int kWidestUsualLength = 32;

QString Name(const QWidget* w)
{
    QString name = w->objectName();
    if (name.isEmpty())
        name = QString("<%1>").arg(w->metaObject()->className());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith("qt_")) {
            name = p->objectName() + "/" + name;
            break;
        }
    }
    return name;
}

QString SizeText(const QSize& s)
{
    return QString("%1x%2").arg(s.width()).arg(s.height());
}

// Parts of composite controls that lay themselves out (a combo box's edit, a spin box's edit, a
// list's header and scroll bars, a tab bar's scroll buttons) are the composite's business.
bool InsideComposite(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QTabBar*>(p) || qobject_cast<const QAbstractItemView*>(p) ||
            qobject_cast<const QTextEdit*>(p) || qobject_cast<const QPlainTextEdit*>(p))
            return true;
    }
    return false;
}

bool Internal(const QWidget* w)
{
    return w->objectName().startsWith("qt_") || qobject_cast<const QScrollBar*>(w) || w->isWindow();
}

bool Shown(const QWidget* w)
{
    return w->isVisible() && !w->size().isEmpty();
}

bool IsCaption(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().isEmpty() && !label->wordWrap();
    return qobject_cast<const QAbstractButton*>(w) != nullptr;
}

bool IsInput(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QProgressBar*>(w);
}

void CheckSize(const QWidget* w, QStringList& faults)
{
    const QSize hint = w->sizeHint();
    const QSize size = w->size();
    if (IsCaption(w)) {
        if (size.width() < hint.width() || size.height() < hint.height())
            faults << Name(w) + " is " + SizeText(size) + ", its text needs " + SizeText(hint);
        return;
    }
    if (IsInput(w)) {
        const int minimumWidth = std::max(w->minimumSizeHint().width(), w->minimumWidth());
        if (size.height() < hint.height() || size.width() < minimumWidth)
            faults << Name(w) + " is " + SizeText(size) + ", needs at least " +
                          SizeText(QSize(minimumWidth, hint.height()));
        if (const auto* edit = qobject_cast<const QLineEdit*>(w); edit && edit->maxLength() < 32767) {
            // The edit's frame and margins: its size hint makes room for 17 "x" besides them.
            const QFontMetrics metrics = edit->fontMetrics();
            const int frame = edit->sizeHint().width() - 17 * metrics.horizontalAdvance('x');
            const int digits = std::min(edit->maxLength(), kWidestUsualLength);
            const int needed = frame + metrics.horizontalAdvance(QString(digits, '0'));
            if (edit->width() < needed)
                faults << Name(w) + " shows less than its " + QString::number(digits) + " characters (" +
                              QString::number(edit->width()) + " < " + QString::number(needed) + ")";
        }
        return;
    }
    if (qobject_cast<const QGroupBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w)) {
        const QSize minimum = w->minimumSizeHint().expandedTo(w->minimumSize());
        if (size.width() < minimum.width() || size.height() < minimum.height())
            faults << Name(w) + " is " + SizeText(size) + ", its content needs " + SizeText(minimum);
    }
}

void CheckColumns(const QAbstractItemView* view, QStringList& faults)
{
    const QHeaderView* header = nullptr;
    if (const auto* tree = qobject_cast<const QTreeView*>(view))
        header = tree->header();
    else if (const auto* table = qobject_cast<const QTableView*>(view))
        header = table->horizontalHeader();
    if (!header || header->isHidden() || !view->model())
        return;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString text = view->model()->headerData(i, Qt::Horizontal).toString();
        if (text.isEmpty())
            continue;
        const int needed = header->fontMetrics().horizontalAdvance(text);
        if (header->sectionSize(i) < needed)
            faults << Name(view) + " column \"" + text + "\" is " + QString::number(header->sectionSize(i)) +
                          " wide, its header needs " + QString::number(needed);
    }
}

void CheckOverlaps(const QWidget* parent, QStringList& faults)
{
    QList<const QWidget*> children;
    for (const QObject* child : parent->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w && Shown(w) && !Internal(w))
            children << w;
    }
    for (int i = 0; i < children.size(); ++i)
        for (int j = i + 1; j < children.size(); ++j)
            if (children[i]->geometry().intersects(children[j]->geometry()))
                faults << Name(children[i]) + " and " + Name(children[j]) + " overlap";
}

QStringList LayoutFaults(QWidget* page)
{
    QStringList faults;
    QList<QWidget*> widgets = page->findChildren<QWidget*>();
    widgets.prepend(page);
    for (const QWidget* w : widgets) {
        if (!Shown(w) || Internal(w) || InsideComposite(w))
            continue;
        CheckSize(w, faults);
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
            CheckColumns(view, faults);
        if (!qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QTabWidget*>(w))
            CheckOverlaps(w, faults);
    }
    return faults;
}

} // namespace

class PageLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ResetLanguage(); }

    void everyPageIsWholeAtTheDefaultSize_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("Chinese") << "CHS";
        QTest::newRow("English") << "ENG";
    }

    void everyPageIsWholeAtTheDefaultSize()
    {
        QFETCH(QString, language);
        Scratch scratch;
        ModalDriver modals;
        QVERIFY(LoadLanguage(language.toStdString()));
        TfrmMainForm form;
        form.show();
        const QSize defaultSize = form.size();
        auto* pages = Find<QTabWidget>(&form, "PageControl");
        QVERIFY(pages && pages->count() > 1);
        QStringList faults;
        for (int i = 0; i < pages->count(); ++i) {
            pages->setTabVisible(i, true);
            pages->setCurrentIndex(i);
            QTest::qWait(20);
            QCOMPARE(pages->currentIndex(), i);
            QCOMPARE(form.size(), defaultSize);
            for (const QString& fault : LayoutFaults(pages->widget(i)))
                faults << pages->tabText(i).remove('&') + ": " + fault;
        }
        for (const QString& fault : faults)
            qWarning("%s", qPrintable(fault));
        QVERIFY2(faults.isEmpty(), qPrintable(QString::number(faults.size()) + " layout faults, listed above"));
    }
};

QTEST_MAIN(PageLayoutTest)
#include "pages_test.moc"
