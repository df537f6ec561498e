/*
 * Builds the identity page for the main window by filling its Host with lambdas that reach into
 * the communication bar, the window's message box and status line, and the current identity
 * authority, then loads the page's saved settings before returning it. Every lambda but cardKind
 * captures the form by reference, so the form has to outlive the page.
 */
#include "ui/identity/identitypagehost.h"

#include "link/discovery.h"
#include "identity/identitywrite.h"
#include "ui/identity/identitypage.h"
#include "ui/shell/commbar.h"
#include "ui/shell/displaytext.h"
#include "ui/shell/mainform.h"

#include <QComboBox>

using enum StringId;

QWidget* CreateIdentityPage(TfrmMainForm& form, QWidget* parent)
{
    IdentityPage::Host host;
    host.initLink = [&form](COMM_LINK& link, QString& error) {
        CommBar* comm = form.Comm();
        if (!comm->UseNetwork()) {
            // In serial mode a port must be chosen; an index of -1 means none is.
            if (comm->Ports()->currentIndex() < 0) {
                error = Str(S_PLS_SELECT_PORT);
                return false;
            }
            // A serial link is opened by the port's name at a fixed 115200 baud.
            LinkInitSerialByName(&link, comm->Ports()->currentText().toStdString().c_str(), 115200);
            return true;
        }
        POS pos;
        if (!comm->ChosenTerminal(pos)) {
            error = Str(S_PLS_SELECT_POS);
            return false;
        }
        LinkInitTcp(&link, pos.address.c_str(), static_cast<uint32_t>(pos.port));
        return true;
    };
    host.portCycle = [&form] {
        std::vector<std::string> ports;
        CommBar* comm = form.Comm();
        QComboBox* list = comm->Ports();
        if (comm->UseNetwork() || list->count() == 0)
            return ports;
        // Example: four ports with index 2 chosen gives 2, 3, 0, 1; with no choice (-1) the order
        // starts at 0.
        int start = std::max(0, list->currentIndex());
        for (int i = 0; i < list->count(); ++i)
            ports.push_back(list->itemText((start + i) % list->count()).toStdString());
        return ports;
    };
    host.choosePort = [&form](const std::string& port) {
        QComboBox* list = form.Comm()->Ports();
        // findText gives -1 for a name not in the list, which clears the choice.
        list->setCurrentIndex(list->findText(Utf8(port)));
    };
    host.showError = [&form](const QString& text) { form.Error(text); };
    host.showStatus = [&form](const QString& text) { form.SetStatusMessage(text); };
    // The card layer reports the inserted card's kind through the identity authority.
    host.cardKind = [] {
        IdentityAuthority* authority = CurrentIdentityAuthority();
        // With no authority, the card kind is 0.
        return authority ? authority->CardKind() : 0;
    };
    auto* page = new IdentityPage(std::move(host), parent);
    page->LoadSettings();
    return page;
}
