#pragma once
// The page "PCSC下载" (tsPCSCDownload, TfrmPCSCDownloadDlg): the APDU file (edtPath, btnPath),
// the batch button btnDown ("批量下载" / "停止批量") and one row per reader named with "TMC"
// and "THM36", in the order the card poll reported them. The page is a view over a
// PcscDownloadBatch: the rows' workers report through it, and their calls are queued to the
// window, so a stop that waits for a worker never waits for the window.
#include "pcsc/pcscdownloadbatch.h"
#include "pcsc/pcscdownloadowner.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class PcscDownloadItemWidget;
class TfrmMainForm;

class PcscDownloadPage : public QWidget, public PcscDownloadOwner {
    Q_OBJECT
public:
    // statusMessage shows a text in the main window's status bar.
    PcscDownloadPage(std::function<void(const QString&)> statusMessage, QWidget* parent);
    ~PcscDownloadPage() override;

    // Puts the page into its tab sheet of the main window.
    static PcscDownloadPage* Install(TfrmMainForm& form, QWidget* sheet);

    // The card poll's readers of this page: new ones get rows, gone ones are stopped and lose
    // theirs.
    void FollowReaders(const QStringList& readers);

    // Loads the APDU file as btnPath does after its dialog. Quiet (the reload of the last file
    // when the page is made) shows neither errors nor the count.
    bool LoadFile(const QString& path, bool quiet);

    void btnPathClick();
    void btnDownClick();

    PcscDownloadBatch& Batch() { return batch_; }

    // PcscDownloadOwner, from the rows' workers.
    void RowAdded(const std::string& reader) override;
    void RowRemoved(const std::string& reader) override;
    void RowRunning(const std::string& reader, bool running) override;
    void RowProgress(const std::string& reader, int percent) override;
    void RowResult(const std::string& reader, const std::string& text, bool success) override;

private:
    PcscDownloadItemWidget* Row(const std::string& reader) const;
    void ShowBatchState();

    std::function<void(const QString&)> statusMessage_;
    QLineEdit* edtPath_;
    QPushButton* btnPath_;
    QPushButton* btnDown_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, PcscDownloadItemWidget*> rows_;
    PcscDownloadBatch batch_;
};
