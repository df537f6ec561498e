/*
 * Runs the YC3121 page: it builds its controls, restores the image path from the settings and then
 * creates the station with the page itself as the station's view. Clicks and port arrivals or
 * removals are forwarded to the station, which owns the rows, the workers and the image. The
 * station reports changes from any thread through rowsChanged and rowChanged; each report is
 * posted to the page's thread, where ShowRows or ShowRow repaints from a fresh copy of the
 * station's rows. runningChanged lets the main form lock its tabs to this sheet while workers run,
 * and the destructor stops the workers before the page goes away.
 */
#include "ui/yc3121/yc3121downloaddlg.h"

#include "common/settings.h"
#include "ui/jobs/guithreadcall.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/formtexts.h"
#include "ui/shell/mainform.h"
#include "ui/shell/messageboxes.h"
#include "ui/shell/portlistwatcher.h"
#include "ui/shell/controlsizes.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using enum StringId;

namespace {

// Settings section and key that hold the chosen image path; it is written as a local path and
// turned back into display text with FromLocalPath when the page is created.
constexpr const char* kImageSection = "SaveData";
constexpr const char* kImageKey = "YC3121BootImage";
// Column indices of lvPorts_; ColumnCount (3) sets the column count and bounds the loop that
// paints the backgrounds.
enum Column { ColPort, ColStatus, ColSuccesses, ColumnCount };

} // namespace

TfrmYC3121DonloadDlg::TfrmYC3121DonloadDlg(QWidget* parent) : TfrmBaseFormTab(parent)
{
    setObjectName("TfrmYC3121DonloadDlg");
    // The controls must exist before the image path is shown and before the station can report
    // rows.
    BuildControls();
    edtImageFile_->setText(FromLocalPath(ReadSettingText(kImageSection, kImageKey, "")));
    // The station reports to this page through its private Yc3121StationView base.
    station_ = std::make_unique<Yc3121Station>(static_cast<Yc3121StationView&>(*this));
    // Connected only after station_ exists, because PortChanged dereferences it.
    connect(PortListWatcher::Instance(), &PortListWatcher::PortsChanged, this,
            &TfrmYC3121DonloadDlg::PortChanged);
    // First fill of the list; this goes through rowsChanged, so it appears once the posted call
    // runs.
    station_->RebuildRows();
}

TfrmYC3121DonloadDlg::~TfrmYC3121DonloadDlg()
{
    // The workers end before the view they report to.
    station_->Stop();
    // Once station_ is null, the rows calls already posted (ShowRows, ShowRow) return early
    // instead of reading a destroyed station.
    station_.reset();
}

TfrmYC3121DonloadDlg* TfrmYC3121DonloadDlg::Install(TfrmMainForm& form, QWidget* sheet)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new TfrmYC3121DonloadDlg(sheet);
    layout->addWidget(page);
    // While the page runs, the main form keeps its page control on this sheet; when it stops, the
    // form unlocks it.
    connect(page, &TfrmYC3121DonloadDlg::runningChanged, &form, [&form, sheet](bool running) {
        running ? form.LockPageControl(sheet) : form.UnlockPageControl();
    });
    return page;
}

void TfrmYC3121DonloadDlg::BuildControls()
{
    edtImageFile_ = new QLineEdit(this);
    edtImageFile_->setObjectName("edtImageFile");
    edtImageFile_->setReadOnly(true);
    sbSelectBootImage_ = new QPushButton("...", this);
    sbSelectBootImage_->setObjectName("sbSelectBootImage");
    btnStart_ = new QPushButton(FormText("yc3121.btnStart"), this);
    btnStart_->setObjectName("btnStart");
    btnStop_ = new QPushButton(FormText("yc3121.btnStop"), this);
    btnStop_->setObjectName("btnStop");
    btnStop_->setEnabled(false);

    lvPorts_ = new QTreeWidget(this);
    lvPorts_->setObjectName("lvPorts");
    lvPorts_->setRootIsDecorated(false);
    lvPorts_->setColumnCount(ColumnCount);
    lvPorts_->setHeaderLabels({FormText("lvPorts.port"), FormText("lvPorts.status"),
                               FormText("yc3121.lvPorts.successes")});
    lvPorts_->header()->resizeSection(ColStatus, 240);
    FitColumnsToHeaders(lvPorts_);

    auto* controls = new QHBoxLayout;
    controls->addWidget(edtImageFile_, 1);
    controls->addWidget(sbSelectBootImage_);
    controls->addWidget(btnStart_);
    controls->addWidget(btnStop_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(lvPorts_, 1);

    connect(sbSelectBootImage_, &QPushButton::clicked, this, &TfrmYC3121DonloadDlg::sbSelectBootImageClick);
    connect(btnStart_, &QPushButton::clicked, this, &TfrmYC3121DonloadDlg::btnStartClick);
    connect(btnStop_, &QPushButton::clicked, this, &TfrmYC3121DonloadDlg::btnStopClick);
}

void TfrmYC3121DonloadDlg::sbSelectBootImageClick()
{
    // The dialog opens at the current path; an empty result means it was cancelled, and then the
    // path and the setting stay as they were.
    const QString path = OpenFileDialog(this, "BootImage Files(*.sig)|*.sig", Str(S_SEL_IMAGE_FILE), 1,
                                        edtImageFile_->text());
    if (path.isEmpty())
        return;
    edtImageFile_->setText(path);
    WriteSettingText(kImageSection, kImageKey, LocalPath(path));
}

void TfrmYC3121DonloadDlg::btnStartClick()
{
    // Only Started changes the buttons; on a refused image or when no port is present, the page
    // stays idle and shows why.
    switch (station_->Start(LocalPath(edtImageFile_->text()))) {
    case Yc3121StartResult::ImageRefused:
        ErrorBox(this, Str(S_LOAD_IMAGE_FAILED));
        return;
    case Yc3121StartResult::NoPort:
        InformationBox(this, Str(S_PLS_INSERT_COM));
        return;
    case Yc3121StartResult::Started:
        break;
    }
    btnStart_->setEnabled(false);
    sbSelectBootImage_->setEnabled(false);
    btnStop_->setEnabled(true);
    emit runningChanged(true);
}

void TfrmYC3121DonloadDlg::btnStopClick()
{
    // Start is enabled again only after Stop returns, so a new run cannot begin while the workers
    // are still ending.
    btnStop_->setEnabled(false);
    station_->Stop();
    btnStart_->setEnabled(true);
    sbSelectBootImage_->setEnabled(true);
    emit runningChanged(false);
}

void TfrmYC3121DonloadDlg::PortChanged(const QString& port, bool arrived)
{
    const std::string name = port.toStdString();
    // A port that appeared is added to the station; one that went away is removed.
    arrived ? station_->PortArrived(name) : station_->PortRemoved(name);
}

void TfrmYC3121DonloadDlg::rowsChanged()
{
    // The widget work runs on the page's thread, whichever thread made the report.
    PostToGuiThread(this, [this] { ShowRows(); });
}

// The row is shown as the station holds it when the queued call runs, so updates that cross
// on their way cannot leave an older state on screen.
void TfrmYC3121DonloadDlg::rowChanged(const YC3121_ROW& row)
{
    // Only the port name is captured, not the row.
    PostToGuiThread(this, [this, port = row.port] { ShowRow(port); });
}

void TfrmYC3121DonloadDlg::Paint(QTreeWidgetItem* item, const YC3121_ROW& row)
{
    item->setText(ColPort, Utf8(row.port));
    item->setText(ColStatus, Utf8(row.status));
    item->setText(ColSuccesses, QString::number(row.successes));
    // A lime row gets a green background in every column; other rows get the default brush, which
    // clears an earlier highlight.
    const QBrush brush = row.lime ? QBrush(QColor(0, 255, 0)) : QBrush();
    for (int column = 0; column < ColumnCount; ++column)
        item->setBackground(column, brush);
}

void TfrmYC3121DonloadDlg::ShowRows()
{
    if (!station_)
        return;
    const std::vector<YC3121_ROW> rows = station_->Rows();
    // Rows are matched to items by position: with 5 items and 3 rows, items 4 and 3 are deleted
    // and items 0 to 2 are repainted; missing items are created at the end.
    while (lvPorts_->topLevelItemCount() > static_cast<int>(rows.size()))
        delete lvPorts_->topLevelItem(lvPorts_->topLevelItemCount() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = lvPorts_->topLevelItem(static_cast<int>(i));
        if (!item)
            item = new QTreeWidgetItem(lvPorts_);
        Paint(item, rows[i]);
    }
}

void TfrmYC3121DonloadDlg::ShowRow(const std::string& port)
{
    if (!station_)
        return;
    const QString name = Utf8(port);
    // A port not among the rows paints nothing, and an item that ShowRows has not yet created is
    // left until it runs.
    for (const YC3121_ROW& row : station_->Rows()) {
        if (row.port != port)
            continue;
        for (int i = 0; i < lvPorts_->topLevelItemCount(); ++i) {
            if (lvPorts_->topLevelItem(i)->text(ColPort) == name)
                Paint(lvPorts_->topLevelItem(i), row);
        }
    }
}
