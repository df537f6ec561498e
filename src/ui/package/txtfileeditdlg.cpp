/*
 * A dialog that loads a text file, shows its lines both as plain text and as a name/value grid,
 * and writes them back. Load remembers the encoding that decoded the file and the file's line end,
 * and Save encodes with the same ones. Only the active page holds the current text: PageChanged
 * copies the lines of the page being left into the one entered, and Save reads the active page.
 * The constructor runs Load, and Loaded reports its result.
 */
#include "ui/package/txtfileeditdlg.h"

#include "common/codepage.h"
#include "common/textutil.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/messageboxes.h"

#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kTextPage = 0;
constexpr int kFieldPage = 1;
// Marks a grid row made from a line without "=", so that it is written back unchanged.
constexpr int kNoSeparatorRole = Qt::UserRole;

// Tries UTF-8, then GB18030, then ISO-8859-1, and remembers the first one for which
// ConvertEncoding yields text. When none does, the bytes are read as Latin-1 and the encoding is
// recorded as ISO-8859-1.
QString DecodeFile(const QByteArray& bytes, QByteArray& encoding)
{
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    for (const char* name : {"UTF-8", "GB18030", "ISO-8859-1"}) {
        if (auto text = ConvertEncoding(view, "UTF-8", name)) {
            encoding = name;
            return Utf8(*text);
        }
    }
    encoding = "ISO-8859-1";
    return QString::fromLatin1(bytes);
}

} // namespace

TfrmTxtFileEditDlg::TfrmTxtFileEditDlg(QWidget* parent, const QString& caption,
                                       const std::string& path,
                                       std::function<void()> startDownload)
    : TfrmBaseDialog(parent), path_(path), startDownload_(std::move(startDownload))
{
    setObjectName("TfrmTxtFileEditDlg");
    setWindowTitle(caption);
    resize(640, 480);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl1");
    memo_ = new QPlainTextEdit(pages_);
    memo_->setObjectName("Memo1");
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    grid_ = new QTableWidget(0, 2, pages_);
    grid_->setObjectName("ValueListEditor");
    grid_->setHorizontalHeaderLabels({Str(StringId::S_FIELD_NAME), Str(StringId::S_FIELD_VALUE)});
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->verticalHeader()->setVisible(false);
    pages_->addTab(memo_, Str(StringId::S_TEXT_FORMAT));
    pages_->addTab(grid_, Str(StringId::S_FIELD_FORMAT));
    ClientLayout()->addWidget(pages_);

    OkButton()->setText(Str(StringId::S_SAVE_BUTTON));
    auto* btnStartDown = new QPushButton(Str(StringId::S_BTN_START_DOWN), this);
    btnStartDown->setObjectName("btnStartDown");
    ButtonLayout()->insertWidget(ButtonLayout()->indexOf(OkButton()) + 1, btnStartDown);

    connect(pages_, &QTabWidget::currentChanged, this, &TfrmTxtFileEditDlg::PageChanged);
    // The download starts only after a successful save.
    connect(btnStartDown, &QPushButton::clicked, this, [this] {
        if (Save() && startDownload_)
            startDownload_();
    });
    loaded_ = Load();
}

bool TfrmTxtFileEditDlg::Load()
{
    QFile file(FromLocalPath(path_));
    if (!file.open(QIODevice::ReadOnly)) {
        ErrorBox(this, Utf8(StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), path_.c_str())));
        return false;
    }
    QString text = DecodeFile(file.readAll(), encoding_);
    // A single CRLF anywhere makes CRLF the line end for the whole file when it is saved.
    lineEnd_ = text.contains("\r\n") ? "\r\n" : "\n";
    text.replace("\r\n", "\n");
    // For example, "a\nb\n" splits into "a", "b" and "", and two lines are kept. Save appends a
    // line end after every line, so the file again ends in one. An empty file gives no lines.
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();   // the final line end
    ShowInMemo(lines);
    ShowInGrid(lines);
    return true;
}

bool TfrmTxtFileEditDlg::Save()
{
    // Only the active page holds the latest edits, because the other page is refreshed only on a
    // page change.
    QStringList lines = pages_->currentIndex() == kFieldPage ? GridLines() : MemoLines();
    QString text;
    for (const QString& line : lines)
        text += line + lineEnd_;
    // A character the file's encoding cannot hold is refused, never written as "?".
    std::string encoded, error;
    if (!EncodeFieldAs(windowTitle().toStdString(), text.toStdString(), encoding_.constData(), encoded, error)) {
        ErrorBox(this, Utf8(error));
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(encoded);
    // QSaveFile replaces the file only on a successful commit, so a failed write leaves the old
    // file in place.
    QSaveFile file(FromLocalPath(path_));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        ErrorBox(this, Str(StringId::S_SAVE_FAILED));
        return false;
    }
    return true;
}

bool TfrmTxtFileEditDlg::CanAccept()
{
    // OK closes the dialog only when saving succeeds.
    return Save();
}

QStringList TfrmTxtFileEditDlg::MemoLines() const
{
    QString text = memo_->toPlainText();
    // An empty memo gives no lines rather than one empty line, so saving it writes an empty file.
    if (text.isEmpty())
        return {};
    return text.split('\n');
}

QStringList TfrmTxtFileEditDlg::GridLines() const
{
    QStringList lines;
    for (int row = 0; row < grid_->rowCount(); ++row) {
        QTableWidgetItem* name = grid_->item(row, 0);
        QTableWidgetItem* value = grid_->item(row, 1);
        QString nameText = name ? name->text() : QString();
        QString valueText = value ? value->text() : QString();
        bool noSeparator = name && name->data(kNoSeparatorRole).toBool();
        // A line that had no "=" comes back unchanged while its value stays empty. Once a value is
        // typed in, the row is written as name=value.
        lines << (noSeparator && valueText.isEmpty() ? nameText : nameText + '=' + valueText);
    }
    return lines;
}

void TfrmTxtFileEditDlg::ShowInMemo(const QStringList& lines)
{
    memo_->setPlainText(lines.join('\n'));
}

void TfrmTxtFileEditDlg::ShowInGrid(const QStringList& lines)
{
    // Setting the count to zero first drops the previous items before the rows are filled again.
    grid_->setRowCount(0);
    grid_->setRowCount(static_cast<int>(lines.size()));
    for (int row = 0; row < lines.size(); ++row) {
        const QString& line = lines[row];
        // The line is split at the first "=", so "a=b=c" becomes name "a" and value "b=c".
        const qsizetype separator = line.indexOf('=');
        auto* name = new QTableWidgetItem(separator < 0 ? line : line.left(separator));
        name->setData(kNoSeparatorRole, separator < 0);
        grid_->setItem(row, 0, name);
        grid_->setItem(row, 1, new QTableWidgetItem(separator < 0 ? QString() : line.mid(separator + 1)));
    }
}

void TfrmTxtFileEditDlg::PageChanged(int index)
{
    // activePage_ holds the page being left, because the signal gives only the new index. That
    // page's lines are copied into the other page.
    if (index == activePage_)
        return;
    if (activePage_ == kTextPage)
        ShowInGrid(MemoLines());
    else
        ShowInMemo(GridLines());
    activePage_ = index;
}
