/*
 * Builds one batch-download row as a horizontal frame and turns each widget's signal into a row
 * signal that carries rowId_. The constructor fills the flow-number edit once from the view and
 * then calls Show. Later Show calls update every widget except the edit's text, and they drop
 * copies meant for another row or copies no newer than the last one shown. ShowResult sets the
 * result label's text, colour and tooltip from that same copy. The focus helpers let the owner ask
 * about the flow-number edit and move focus to it.
 */
#include "ui/jobs/batchdownloaditem.h"

#include "ui/shell/displaytext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// setMaxLength cuts both typed and pasted text at 20 characters.
constexpr int kFlowNumberMaxLength = 20;
constexpr int kPortNameWidth = 70;
constexpr int kFlowNumberWidth = 160;

// The text colour of a result label for each role.
QString ColourStyle(BatchRowColour colour)
{
    // Neutral falls out of the switch to an empty style sheet, so the label takes the inherited
    // text colour.
    switch (colour) {
    case BatchRowColour::Running: return "color: #8FB08F;";     // light grey-green
    case BatchRowColour::Success: return "color: #008000;";     // green
    case BatchRowColour::Failure: return "color: #FF0000;";     // red
    case BatchRowColour::Neutral: break;
    }
    return QString();
}

} // namespace

TfraBatchDownload_Item::TfraBatchDownload_Item(const BATCH_ROW_VIEW& view, QWidget* parent)
    : QFrame(parent), rowId_(view.id)
{
    setObjectName("TfraBatchDownload_Item");
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);

    BL_PortName_ = new QLabel(this);
    BL_PortName_->setObjectName("BL_PortName");
    BL_PortName_->setMinimumWidth(kPortNameWidth);
    BL_Download_ = new QPushButton(Str(StringId::S_BATCH_ITEM_DOWNLOAD), this);
    BL_Download_->setObjectName("BL_Download");
    BL_Stop_ = new QPushButton(Str(StringId::S_BATCH_ITEM_STOP), this);
    BL_Stop_->setObjectName("BL_Stop");
    edtFlowNum_ = new QLineEdit(this);
    edtFlowNum_->setObjectName("edtFlowNum");
    edtFlowNum_->setMaxLength(kFlowNumberMaxLength);
    edtFlowNum_->setPlaceholderText(Str(StringId::S_FLOW_NUMBER));
    edtFlowNum_->setToolTip(Str(StringId::S_FLOW_NUMBER));
    edtFlowNum_->setFixedWidth(kFlowNumberWidth);
    BL_ShowResult_ = new QLabel(this);
    BL_ShowResult_->setObjectName("BL_ShowResult");

    layout->addWidget(BL_PortName_);
    layout->addWidget(BL_Download_);
    layout->addWidget(BL_Stop_);
    layout->addWidget(edtFlowNum_);
    // The result label takes the edit's place when the edit is hidden.
    layout->addWidget(BL_ShowResult_, 1);

    // Each lambda reads rowId_ when it emits, so one listener can serve every row and still tell
    // which row acted.
    connect(BL_Download_, &QPushButton::clicked, this, [this] { emit DownloadClicked(rowId_); });
    connect(BL_Stop_, &QPushButton::clicked, this, [this] { emit StopClicked(rowId_); });
    connect(edtFlowNum_, &QLineEdit::textEdited, this,
            [this](const QString& text) { emit FlowNumberEdited(rowId_, text); });
    connect(edtFlowNum_, &QLineEdit::returnPressed, this, [this] { emit FlowNumberEntered(rowId_); });

    // The typed text belongs to the edit; the copies only set it once.
    edtFlowNum_->setText(Utf8(view.flowNumber));
    // version_ is still 0 and rowId_ equals view.id, so this first copy is always shown, whatever
    // its version.
    Show(view);
}

void TfraBatchDownload_Item::Show(const BATCH_ROW_VIEW& view)
{
    // Skips copies for another row and, once a versioned copy has been shown, any copy whose
    // version is not above it: after 5, a late 4 or a repeated 5 is ignored and 6 is shown. A copy
    // with version 0 leaves version_ at 0, so the next copy is shown whatever its version.
    if (view.id != rowId_ || (version_ != 0 && view.version <= version_))
        return;
    version_ = view.version;
    BL_PortName_->setText(Utf8(view.portName));
    BL_Download_->setEnabled(view.downloadEnabled);
    BL_Stop_->setEnabled(view.stopEnabled);
    // Visibility and enabled state are set separately because FlowNumberUsable needs both; the
    // edit's text is never touched here.
    edtFlowNum_->setVisible(view.flowNumberVisible);
    edtFlowNum_->setEnabled(view.flowNumberEnabled);
    ShowResult(view);
}

void TfraBatchDownload_Item::ShowResult(const BATCH_ROW_VIEW& view)
{
    BL_ShowResult_->setText(Utf8(view.resultText));
    BL_ShowResult_->setStyleSheet(ColourStyle(view.colour));
    BL_ShowResult_->setToolTip(Utf8(view.hint));
}

bool TfraBatchDownload_Item::FlowNumberHasFocus() const
{
    return edtFlowNum_->hasFocus();
}

bool TfraBatchDownload_Item::FlowNumberUsable() const
{
    // isHidden looks at the edit's own hidden flag rather than isVisible, so the answer does not
    // depend on whether the row itself is on screen yet.
    return !edtFlowNum_->isHidden() && edtFlowNum_->isEnabled();
}

void TfraBatchDownload_Item::FocusFlowNumber(bool selectText)
{
    edtFlowNum_->setFocus();
    // Selecting all lets the next keystroke or scan replace the old number.
    if (selectText)
        edtFlowNum_->selectAll();
}
