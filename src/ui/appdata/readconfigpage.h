#pragma once
// The read-configuration page "读配置" (tsReadConfig): the configuration of every terminal on
// the serial ports, read by one row job per port (PortRowsController), or fetched from the MES
// by serial number; the selected result in a details list, printable as a label and copyable
// to the clipboard. The page only shows and forwards: the rows, the jobs and the MES query are
// core's.
#include "appdata/portrowscontroller.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

class CMesCheck;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class ReadConfigPage : public QWidget, private PortRowsObserver, private PortRowsHost {
    Q_OBJECT
public:
    // The label printer: kind 0 probes it, kind 1 prints a configuration block; non-zero on
    // success. Called on job threads too. Without one the label-printing program is reached
    // over its local socket.
    using LabelPrinter = std::function<int(int kind, const std::string& block)>;

    ReadConfigPage(std::mutex& listLock, CMesCheck& mes, LabelPrinter printer = {}, QWidget* parent = nullptr);
    ~ReadConfigPage() override;

    bool Running() const;
    // Stops every row job and waits for all of them (the window closes).
    void Close();
    // Status panel 1 of the page.
    QString StatusText() const;

signals:
    // The page entered or left its running state (the main window locks its controls).
    void runningChanged(bool running);
    // An error for an error box.
    void errorRaised(const QString& text);

private:
    // PortRowsObserver, from any thread.
    void RowAdded(const PORT_ROW_VIEW& row) override;
    void RowChanged(const PORT_ROW_VIEW& row) override;
    void RowRemoved(uint64_t row) override;
    void RowSelected(uint64_t row) override;
    void RunningChanged(bool running) override;
    // PortRowsHost, on job threads.
    int PrintLabel(int kind, const std::string& block) override;

    void BuildControls();
    // Processes window events until every row job has ended.
    void WaitForJobs();
    void rbDownFromPosClick();
    void btnRCStartDownClick();
    void QueryDatabase();
    void lvRCShowConfigSeletItem();
    void lvRCDetailsSelectItem();
    void lvRCDetailsDblClick(QTreeWidgetItem* item);
    void btnCopyResultClick();
    void ShowRow(const PORT_ROW_VIEW& row);
    QTreeWidgetItem* ItemOf(uint64_t row) const;
    // Fills the details list from a block; false when an entry lacks "=".
    bool ShowBlock(const std::string& block);
    void SetStatus(const QString& text);
    void CopyText(const QString& text);

    CMesCheck& mes_;
    LabelPrinter printer_;
    std::unique_ptr<PortRowsController> controller_;
    QTimer portTimer_;

    QRadioButton* rbDownFromPos_ = nullptr;
    QRadioButton* rbDownFromDB_ = nullptr;
    QLineEdit* edtSN_ = nullptr;
    QCheckBox* chkRCPrintLable_ = nullptr;
    QPushButton* btnRCReadConfig_ = nullptr;
    QTreeWidget* lvRCShowConfig_ = nullptr;
    QTreeWidget* lvRCDetails_ = nullptr;
    QPushButton* btnCopyResult_ = nullptr;
    QLabel* status_ = nullptr;
};
