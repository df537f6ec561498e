/*
 * A dialog offering the given user-directory names in a combo box; Chosen gives the picked text,
 * and CanAccept keeps OK from closing while nothing is picked.
 */
#include "ui/package/selectuserdirdlg.h"

#include "ui/shell/displaytext.h"

#include <QComboBox>
#include <QVBoxLayout>

TfrmSelectUserDirDlg::TfrmSelectUserDirDlg(QWidget* parent, const QStringList& userDirectories)
    : TfrmBaseDialog(parent)
{
    setObjectName("TfrmSelectUserDirDlg");
    setWindowTitle(Str(StringId::S_SELECT_USER_DIR));
    cobUserDir_ = new QComboBox(this);
    cobUserDir_->setObjectName("cobUserDir");
    cobUserDir_->addItems(userDirectories);
    // An empty list leaves no current item, so Chosen returns an empty string and CanAccept
    // refuses.
    cobUserDir_->setCurrentIndex(userDirectories.isEmpty() ? -1 : 0);
    ClientLayout()->addWidget(cobUserDir_);
}

QString TfrmSelectUserDirDlg::Chosen() const
{
    return cobUserDir_->currentIndex() < 0 ? QString() : cobUserDir_->currentText();
}

bool TfrmSelectUserDirDlg::CanAccept()
{
    return cobUserDir_->currentIndex() >= 0;
}
