/*
 * Checks the card before a template download: first that a card is present, then that it grants
 * the template-download right, and only then runs the identity write step. Each refusal sets its
 * own text.
 */
#include "barcode/barcodeauth.h"

#include "common/sha256.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "identity/identitywrite.h"

std::string BarcodeLayoutHash(const std::string& layout)
{
    // Upper case comes from BytesToHex, so equal layouts always give equal hash strings.
    const Sha256Digest digest = Sha256Of(layout.data(), layout.size());
    return BytesToHex(digest.data(), digest.size());
}

bool AuthoriseTemplateWithCard(const CARD_INFO& card, S_SET_TERMINAL& request, std::string& error)
{
    if (card.kind == kCardNone) {
        error = LoadStr(StringId::S_Q7_PLS_INSERT_CARD);
        return false;
    }
    if (!HasCardRight(card, kRightBarcodeTemplate)) {
        error = LoadStr(StringId::S_NO_ACCESS_RIGHTS);
        return false;
    }
    if (WriteTerminalIdentityForJob(request))
        return true;
    error = LoadStr(StringId::S_NO_DOWN_TEMP_PERMISSION);
    // The write step's own reason follows the generic text after a blank line, and only when it
    // gave one.
    if (!request.error.empty())
        error += "\n\n" + request.error;
    return false;
}
