/*
 * Turns operator inputs into remote tamper-authorisation requests and keeps the list of those that
 * were granted. SubmitIdCode and SubmitQrData trim and check the input; a refused input returns
 * its message without calling the authoriser. Accepted input becomes a PEDUnlockRemoteAuth and
 * goes to Request, which adds a row stamped by clock_ when the request succeeds. ImportPicture
 * decodes a picture first and then takes the QR data path.
 */
#include "mes/tampercontroller.h"

#include "common/strings.h"
#include "common/textutil.h"
#include "common/timeutil.h"
#include "mes/qrdecoder.h"
#include "mes/tamperinput.h"

TamperAuthController::TamperAuthController(TamperAuthoriser authoriser)
    : authoriser_(std::move(authoriser)), clock_(LocalNow)
{
}

TAMPER_OUTCOME TamperAuthController::Request(PEDUnlockRemoteAuth& request)
{
    TAMPER_OUTCOME outcome;
    outcome.requested = true;
    // Success needs both a true return and an empty error text; a missing authoriser counts as a
    // failure.
    if (authoriser_ && authoriser_(request) && request.error.empty()) {
        list_.Add(request, clock_());
        outcome.added = true;
        return outcome;
    }
    // The authoriser's own error text is shown when it gave one, else a generic failure text.
    outcome.message = request.error.empty() ? LoadStr(StringId::S_TAMPER_AUTH_FAILED) : request.error;
    return outcome;
}

TAMPER_OUTCOME TamperAuthController::SubmitIdCode(const std::string& text)
{
    const std::string code = TrimBlanks(text);
    // A refusal carries a string id; requested stays false because the authoriser is never called.
    if (const auto refused = CheckIdCode(code))
        return {false, false, LoadStr(*refused)};
    PEDUnlockRemoteAuth request;
    request.idCode = code;
    request.useIdCode = true;
    return Request(request);
}

TAMPER_OUTCOME TamperAuthController::SubmitQrData(const std::string& text)
{
    const std::string data = TrimBlanks(text);
    if (const auto refused = CheckQrData(data))
        return {false, false, LoadStr(*refused)};
    PEDUnlockRemoteAuth request;
    request.uploadData = data;
    request.useIdCode = false;
    return Request(request);
}

TAMPER_OUTCOME TamperAuthController::ImportPicture(const std::string& decoder, const std::string& picture,
                                                   std::string& decodedText)
{
    std::string error;
    // DecodeQrPicture clears decodedText first and fills it only on success, so a failed decode
    // leaves it empty.
    if (!DecodeQrPicture(decoder, picture, decodedText, error))
        return {false, false, error};
    return SubmitQrData(decodedText);
}

bool TamperAuthController::Export(const std::string& path, std::string& message) const
{
    if (!list_.Export(path, message))
        return false;
    // On success the list's own message is replaced by the generic saved text.
    message = LoadStr(StringId::S_SAVE_SUCCES);
    return true;
}
