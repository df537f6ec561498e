/*
 * Builds the PCBA test page and serves as the view of a PcbaStation it owns together with the
 * question boxes. It passes operator settings and port changes to the station and shows the
 * station's rows in lvDatas. Calls the station makes from its workers (showMessage, rowsChanged,
 * rowChanged) are posted to the GUI thread, while askOperator blocks the calling worker through
 * PcbaQuestionBoxes. btnStart both starts and stops a test. While one runs, it disables the option
 * controls and, through runningChanged, locks the main window's page control. Settings are loaded
 * at construction and saved once when the page closes.
 */
#include "ui/pcba/pcbatestdlg.h"

#include "common/strings.h"
#include "link/portdiscovery.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/pcba/pcbaquestionboxes.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/portlistwatcher.h"
#include "ui/shell/controlsizes.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

// Column order of lvDatas. ColumnCount is the number of columns and the bound of Paint's
// background loop.
enum Column { ColPort, ColStatus, ColProcessNo, ColDescription, ColumnCount };
// Test-item check boxes are laid out six per grid row: item 13 lands at row 2, column 1.
constexpr int kItemColumns = 6;

// Window gives an empty brush, which leaves the view's normal background.
QBrush BrushOf(PcbaColour colour)
{
    switch (colour) {
    case PcbaColour::Red:
        return QBrush(QColor(255, 0, 0));
    case PcbaColour::Yellow:
        return QBrush(QColor(255, 255, 0));
    case PcbaColour::Lime:
        return QBrush(QColor(0, 255, 0));
    case PcbaColour::Window:
        break;
    }
    return QBrush();
}

} // namespace

TfrmPCBATestDlg::TfrmPCBATestDlg(QWidget* parent) : TfrmBaseFormTab(parent)
{
    setObjectName("TfrmPCBATestDlg");
    // The boxes and controls exist before the station is created, and LoadSettings fills the
    // controls before the filter connections are made.
    questions_ = new PcbaQuestionBoxes(this);
    BuildControls();
    station_ = std::make_unique<PcbaStation>(static_cast<PcbaStationView&>(*this));
    station_->InitMes();
    LoadSettings();
    RefillFilterBox();
    connect(PortListWatcher::Instance(), &PortListWatcher::PortsChanged, this, &TfrmPCBATestDlg::PortChanged);
    connect(chkFilterCom_, &QCheckBox::toggled, this, &TfrmPCBATestDlg::ApplyFilter);
    connect(cbbComFilterCom_, &QComboBox::editTextChanged, this, &TfrmPCBATestDlg::ApplyFilter);
    // Applies the loaded filter once, since the connections above came after LoadSettings set the
    // values.
    ApplyFilter();
}

TfrmPCBATestDlg::~TfrmPCBATestDlg()
{
    // The main window may be going away around the page: nothing is told of the stop.
    blockSignals(true);
    // ClosePage stops a running test and saves settings while the station still exists; only then
    // is the station, which refers to this page as its view, destroyed.
    ClosePage();
    station_.reset();
}

TfrmPCBATestDlg* TfrmPCBATestDlg::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new TfrmPCBATestDlg(sheet);
    layout->addWidget(page);
    // The main window locks its page control on this sheet while a test runs and unlocks it when
    // the test stops. form is captured by reference and must outlive the page.
    connect(page, &TfrmPCBATestDlg::runningChanged, &form, [&form, sheet](bool running) {
        running ? form.LockPageControl(sheet) : form.UnlockPageControl();
    });
    connect(page, &TfrmPCBATestDlg::statusMessage, &form, &TfrmMainForm::SetStatusMessage);
    return page;
}

void TfrmPCBATestDlg::BuildControls()
{
    grpItems_ = new QGroupBox(FormText("grpItems"), this);
    grpItems_->setObjectName("grpItems");
    auto* grid = new QGridLayout(grpItems_);
    const auto& items = PcbaTestItems();
    for (size_t i = 0; i < items.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(items[i].caption), grpItems_);
        box->setObjectName(items[i].control);
        box->setToolTip(QString::fromUtf8(items[i].keyword));
        grid->addWidget(box, static_cast<int>(i) / kItemColumns, static_cast<int>(i) % kItemColumns);
        items_[i] = box;
    }
    chkAll_ = new QCheckBox(FormText("chkAll"), grpItems_);
    chkAll_->setObjectName("chkAll");
    grid->addWidget(chkAll_, static_cast<int>(items.size()) / kItemColumns + 1, 0);

    chkWriteDB_ = new QCheckBox(FormText("chkWriteDB"), this);
    chkWriteDB_->setObjectName("chkWriteDB");
    chkFilterCom_ = new QCheckBox(FormText("chkFilterCom"), this);
    chkFilterCom_->setObjectName("chkFilterCom");
    cbbComFilterCom_ = new QComboBox(this);
    cbbComFilterCom_->setObjectName("cbbComFilterCom");
    cbbComFilterCom_->setEditable(true);
    cbbComFilterCom_->setInsertPolicy(QComboBox::NoInsert);
    btnStart_ = new QPushButton(Str(S_BTN_START_DOWN), this);
    btnStart_->setObjectName("btnStart");

    lvDatas_ = new QTreeWidget(this);
    lvDatas_->setObjectName("lvDatas");
    lvDatas_->setRootIsDecorated(false);
    lvDatas_->setColumnCount(ColumnCount);
    lvDatas_->setHeaderLabels({FormText("lvDatas.port"), FormText("lvDatas.status"),
                               FormText("lvDatas.processNo"), FormText("lvDatas.description")});
    lvDatas_->header()->resizeSection(ColStatus, 160);
    FitColumnsToHeaders(lvDatas_);

    auto* options = new QHBoxLayout;
    options->addWidget(chkWriteDB_);
    options->addWidget(chkFilterCom_);
    options->addWidget(cbbComFilterCom_, 1);
    options->addWidget(btnStart_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grpItems_);
    layout->addLayout(options);
    layout->addWidget(lvDatas_, 1);

    connect(btnStart_, &QPushButton::clicked, this, &TfrmPCBATestDlg::btnStartClick);
    connect(chkWriteDB_, &QCheckBox::clicked, this, &TfrmPCBATestDlg::chkWriteDBClick);
    connect(chkAll_, &QCheckBox::clicked, this, &TfrmPCBATestDlg::chkAllClick);
    connect(lvDatas_, &QTreeWidget::itemSelectionChanged, this, &TfrmPCBATestDlg::lvDatasSelectItem);
}

void TfrmPCBATestDlg::LoadSettings()
{
    const PCBA_SETTINGS settings = LoadPcbaSettings();
    // Bit i of the saved item set corresponds to check box i; CurrentSettings writes them back in
    // the same order.
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->setChecked(settings.items.test(i));
    chkWriteDB_->setChecked(settings.writeDb);
    cbbComFilterCom_->setEditText(Utf8(settings.comFilter));
}

PCBA_SETTINGS TfrmPCBATestDlg::CurrentSettings() const
{
    PCBA_SETTINGS settings;
    for (size_t i = 0; i < items_.size(); ++i)
        settings.items.set(i, items_[i]->isChecked());
    settings.writeDb = chkWriteDB_->isChecked();
    settings.comFilter = cbbComFilterCom_->currentText().toStdString();
    return settings;
}

void TfrmPCBATestDlg::ClosePage()
{
    // closed_ makes the stop-and-save happen once; later calls, such as the destructor's, do
    // nothing.
    if (closed_)
        return;
    closed_ = true;
    if (station_->Running())
        StopTest();
    SavePcbaSettings(CurrentSettings());
}

// The drop-down lists the ports' friendly names; the text the operator typed or chose stays.
void TfrmPCBATestDlg::RefillFilterBox()
{
    // The typed text is saved before clear() and restored afterwards. The blocker keeps the refill
    // from reaching ApplyFilter, and index -1 keeps any list entry from replacing that text.
    const QString text = cbbComFilterCom_->currentText();
    QSignalBlocker block(cbbComFilterCom_);
    cbbComFilterCom_->clear();
    std::vector<std::string> names;
    FillPortList(names, true, "");
    for (const std::string& name : names)
        cbbComFilterCom_->addItem(Utf8(name));
    cbbComFilterCom_->setCurrentIndex(-1);
    cbbComFilterCom_->setEditText(text);
}

void TfrmPCBATestDlg::ApplyFilter()
{
    // The station's filter is left alone while a test runs; the filter controls are disabled then
    // anyway.
    if (station_->Running())
        return;
    station_->SetFilter(chkFilterCom_->isChecked(), cbbComFilterCom_->currentText().toStdString());
}

void TfrmPCBATestDlg::PortChanged(const QString& port, bool arrived)
{
    RefillFilterBox();
    const std::string name = port.toStdString();
    if (arrived) {
        station_->PortArrived(name);
        return;
    }
    station_->PortRemoved(name);
    // The port may come back; its worker has ended, so its questions may be asked again.
    questions_->Allow(name);
}

void TfrmPCBATestDlg::SetControlsEnabled(bool enabled)
{
    grpItems_->setEnabled(enabled);
    chkWriteDB_->setEnabled(enabled);
    chkFilterCom_->setEnabled(enabled);
    cbbComFilterCom_->setEnabled(enabled);
}

void TfrmPCBATestDlg::btnStartClick()
{
    if (station_->Running()) {
        StopTest();
        return;
    }
    PcbaItemSet items;
    for (size_t i = 0; i < items_.size(); ++i)
        items.set(i, items_[i]->isChecked());
    // Refusals left from the previous stop are cleared for every port before workers start;
    // otherwise their first questions would get Retry at once.
    questions_->Allow("");
    const std::string error = station_->Start(items, chkWriteDB_->isChecked());
    if (!error.empty()) {
        // With no item checked the error is shown only as information; otherwise it is an error
        // box.
        items.none() ? InformationBox(this, Utf8(error)) : ErrorBox(this, Utf8(error));
        return;
    }
    SetControlsEnabled(false);
    btnStart_->setText(Str(S_BTN_END_DOWN));
    emit runningChanged(true);
}

void TfrmPCBATestDlg::StopTest()
{
    btnStart_->setEnabled(false);
    station_->Stop();
    btnStart_->setEnabled(true);
    SetControlsEnabled(true);
    btnStart_->setText(Str(S_BTN_START_DOWN));
    emit runningChanged(false);
}

void TfrmPCBATestDlg::chkWriteDBClick()
{
    // Only switching on is checked. With an MES initialisation error the error is shown and the
    // box is unchecked again.
    if (!chkWriteDB_->isChecked() || station_->MesInitError().empty())
        return;
    ErrorBox(this, Utf8(station_->MesInitError()));
    chkWriteDB_->setChecked(false);
}

void TfrmPCBATestDlg::chkAllClick()
{
    for (QCheckBox* box : items_)
        box->setChecked(chkAll_->isChecked());
}

void TfrmPCBATestDlg::lvDatasSelectItem()
{
    QTreeWidgetItem* item = lvDatas_->currentItem();
    // Shows the selected row's description, trimmed, in the main window's status bar.
    if (item && item->isSelected())
        emit statusMessage(item->text(ColDescription).trimmed());
}

void TfrmPCBATestDlg::workersStopping(const std::string& port)
{
    // Answers and closes the port's boxes (all ports when empty) with Retry, so workers blocked in
    // askOperator can return.
    questions_->Release(port);
}

PcbaAnswer TfrmPCBATestDlg::askOperator(const std::string& port, const PCBA_QUESTION& question,
                                        const PcbaBoxOpened& opened)
{
    // Runs on the worker's thread and blocks it until the box is answered or released.
    return questions_->Ask(port, question, opened);
}

void TfrmPCBATestDlg::showMessage(const std::string& text)
{
    // The text is converted on the calling thread and copied into the lambda; the box opens later
    // on the GUI thread.
    PostToGuiThread(this, [this, text = Utf8(text)] { InformationBox(this, text); });
}

void TfrmPCBATestDlg::rowsChanged()
{
    PostToGuiThread(this, [this] { ShowRows(); });
}

// The row is shown as the station holds it when the queued call runs, so updates that cross
// on their way cannot leave an older state on screen.
void TfrmPCBATestDlg::rowChanged(const PCBA_ROW& row)
{
    PostToGuiThread(this, [this, port = row.port] { ShowRow(port); });
}

void TfrmPCBATestDlg::Paint(QTreeWidgetItem* item, const PCBA_ROW& row)
{
    item->setText(ColPort, Utf8(row.port));
    item->setText(ColStatus, DisplayText(row.status));
    item->setText(ColProcessNo, DisplayText(row.processNo));
    item->setText(ColDescription, DisplayText(row.description));
    // Every column of the row gets the same background, so the colour marks the whole line.
    const QBrush brush = BrushOf(row.colour);
    for (int column = 0; column < ColumnCount; ++column)
        item->setBackground(column, brush);
}

void TfrmPCBATestDlg::ShowRows()
{
    // station_ is null only after the destructor has reset it; a refresh queued before that then
    // does nothing.
    if (!station_)
        return;
    const std::vector<PCBA_ROW> rows = station_->Rows();
    // Surplus items are deleted from the end and missing ones appended, so the list follows the
    // station's order. For example, 5 items for 3 rows deletes items 4 and 3, then repaints 0 to
    // 2.
    while (lvDatas_->topLevelItemCount() > static_cast<int>(rows.size()))
        delete lvDatas_->topLevelItem(lvDatas_->topLevelItemCount() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = lvDatas_->topLevelItem(static_cast<int>(i));
        if (!item)
            item = new QTreeWidgetItem(lvDatas_);
        Paint(item, rows[i]);
    }
}

void TfrmPCBATestDlg::ShowRow(const std::string& port)
{
    if (!station_)
        return;
    const QString name = Utf8(port);
    // Every item whose port text matches is repainted; a port with no item yet is left for
    // ShowRows to add.
    for (const PCBA_ROW& row : station_->Rows()) {
        if (row.port != port)
            continue;
        for (int i = 0; i < lvDatas_->topLevelItemCount(); ++i) {
            if (lvDatas_->topLevelItem(i)->text(ColPort) == name)
                Paint(lvDatas_->topLevelItem(i), row);
        }
    }
}
