#pragma once
// One row of the batch download window: the port, its start and stop buttons, the flow-number
// edit (only while flow numbers are used) and the result label. The row shows a copy of its
// state handed out by the batch controller and reports the operator's actions by signals.
#include "jobs/batchrow.h"

#include <QFrame>

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

class TfraBatchDownload_Item : public QFrame {
    Q_OBJECT
public:
    TfraBatchDownload_Item(const BATCH_ROW_VIEW& view, QWidget* parent);

    uint64_t RowId() const { return rowId_; }
    // Shows view unless a newer copy has been shown already.
    void Show(const BATCH_ROW_VIEW& view);
    bool FlowNumberHasFocus() const;
    bool FlowNumberUsable() const;
    void FocusFlowNumber(bool selectText);

signals:
    void DownloadClicked(uint64_t rowId);
    void StopClicked(uint64_t rowId);
    void FlowNumberEdited(uint64_t rowId, const QString& text);
    void FlowNumberEntered(uint64_t rowId);

private:
    void ShowResult(const BATCH_ROW_VIEW& view);

    uint64_t rowId_;
    uint64_t version_ = 0;
    QLabel* BL_PortName_ = nullptr;
    QPushButton* BL_Download_ = nullptr;
    QPushButton* BL_Stop_ = nullptr;
    QLineEdit* edtFlowNum_ = nullptr;
    QLabel* BL_ShowResult_ = nullptr;
};
