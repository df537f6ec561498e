/*
 * Holds the behaviour the windows share. TfrmBaseForm keeps the widget it belongs to and one
 * connection to the port watcher; each FollowPortChanges call replaces that connection, and the
 * destructor cuts it. TfrmBaseDialog builds the client area, the bevel and the OK and Cancel row,
 * and lets OK close the dialog only through CanAccept. TfrmBaseFormTab only removes its margins.
 */
#include "ui/shell/baseform.h"

#include "link/portdiscovery.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/portlistwatcher.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TfrmBaseForm::~TfrmBaseForm()
{
    // This base destructor runs after the derived window's own members are gone, while the widget
    // still exists; cutting the connection here keeps the handler from running against them.
    QObject::disconnect(portConnection_);
}

void TfrmBaseForm::CentreOnScreen()
{
    // Falls back to the primary screen when the widget has no screen yet; with no screen at all
    // the window stays where it is.
    QScreen* screen = self_->screen() ? self_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // frameGeometry includes the title bar, so the whole window is centred, not just its client
    // area.
    QRect frame = self_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    self_->move(frame.topLeft());
}

void TfrmBaseForm::FollowPortChanges(std::function<void()> handler)
{
    // Only one handler is kept: a second call drops the first.
    QObject::disconnect(portConnection_);
    portConnection_ = QObject::connect(PortListWatcher::Instance(), &PortListWatcher::PortsChanged,
                                       self_, [handler] { handler(); });
}

void TfrmBaseForm::RefillFriendlyPortBox(QComboBox* box)
{
    // The text is taken before clear(); when that port is gone, findText gives -1 and nothing is
    // selected.
    QString remembered = box->currentText();
    std::vector<std::string> names;
    FillPortList(names, true, "");
    box->clear();
    int widest = 0;
    QFontMetrics metrics(box->font());
    for (const std::string& name : names) {
        box->addItem(Utf8(name));
        widest = std::max(widest, metrics.horizontalAdvance(Utf8(name)));
    }
    box->setCurrentIndex(box->findText(remembered));
    // Only the drop-down list is widened, with 8 pixels to spare; the closed box keeps its width.
    if (widest + 8 > box->width())
        box->view()->setMinimumWidth(widest + 8);
}

TfrmBaseDialog::TfrmBaseDialog(QWidget* parent)
    : QDialog(parent), TfrmBaseForm(this)
{
    // CustomizeWindowHint drops the default caption buttons, so only the listed minimise button
    // and system menu remain.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    clientLayout_ = new QVBoxLayout;
    // Stretch 1 gives the client area all extra height, keeping the bevel and buttons at the
    // bottom.
    layout->addLayout(clientLayout_, 1);

    auto* bevel = new QFrame(this);
    bevel->setObjectName("Bevel1");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bevel);

    auto* buttons = new QHBoxLayout;
    buttonLayout_ = buttons;
    // The leading stretch pushes OK and Cancel to the right edge.
    buttons->addStretch(1);
    btnOK_ = new QPushButton(Str(StringId::S_OK_BUTTON), this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton(Str(StringId::S_CANCEL_BUTTON), this);
    btnCancel_->setObjectName("btnCancel");
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    layout->addLayout(buttons);

    connect(btnOK_, &QPushButton::clicked, this, [this] {
        // When CanAccept returns false the dialog stays open.
        if (CanAccept())
            accept();
    });
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmBaseFormTab::TfrmBaseFormTab(QWidget* parent) : QWidget(parent), TfrmBaseForm(this)
{
    setContentsMargins(0, 0, 0, 0);
}
