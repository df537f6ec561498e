#pragma once
// The text editor of a task-tree file (desktop entries, ".txt", ".ini", ".xml", ".hwcfg"):
// page "文本格式" shows the file as plain text (Memo1), page "字段格式" the same lines as a
// name=value grid (ValueListEditor). Leaving a page copies its lines into the other.
// "保存(&O)" writes the lines of the active page back to the file; "开始下载" does the same and
// then starts the download of the main page; "取消(&C)" closes without saving.
//
// The file keeps its encoding (UTF-8, or GB18030 for files from Chinese Windows systems) and
// its line ends.
#include "ui/shell/baseform.h"

#include <QStringList>

#include <functional>
#include <string>

class QPlainTextEdit;
class QTableWidget;
class QTabWidget;

class TfrmTxtFileEditDlg : public TfrmBaseDialog {
    Q_OBJECT
public:
    TfrmTxtFileEditDlg(QWidget* parent, const QString& caption, const std::string& path,
                       std::function<void()> startDownload);

    // False (after an error box) when the file could not be read.
    bool Loaded() const { return loaded_; }

protected:
    bool CanAccept() override;

private:
    bool Load();
    bool Save();
    QStringList MemoLines() const;
    QStringList GridLines() const;
    void ShowInMemo(const QStringList& lines);
    void ShowInGrid(const QStringList& lines);
    void PageChanged(int index);

    std::string path_;
    std::function<void()> startDownload_;
    QTabWidget* pages_;
    QPlainTextEdit* memo_;
    QTableWidget* grid_;
    int activePage_ = 0;
    bool loaded_ = false;
    QByteArray encoding_ = "UTF-8";
    QString lineEnd_ = "\n";
};
