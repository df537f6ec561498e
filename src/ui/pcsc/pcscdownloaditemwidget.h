#pragma once
// One reader's row of the PC/SC download page (TfrmPCSCDownload_Item): the reader's name
// (lblName), the progress bar with "当前已下载完成%d%%." (lblProgress), the result text
// (lblStatus) and the row's own "下载" and "停止" buttons. It only shows what the row's worker
// reports and forwards its buttons.
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class PcscDownloadItemWidget : public QWidget {
    Q_OBJECT
public:
    PcscDownloadItemWidget(const std::string& reader, QWidget* parent);

    const std::string& Reader() const { return reader_; }
    void OnDownload(std::function<void()> fn) { download_ = std::move(fn); }
    void OnStop(std::function<void()> fn) { stop_ = std::move(fn); }

    void ShowRunning(bool running);
    void ShowProgress(int percent);
    void ShowResult(const QString& text, bool success);

private:
    void Paint(QWidget* widget, const char* colour);

    std::string reader_;
    QLabel* lblName_;
    QProgressBar* lblProgress_;
    QLabel* lblStatus_;
    QPushButton* btnDown_;
    QPushButton* btnStop_;
    std::function<void()> download_, stop_;
};
