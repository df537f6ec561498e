#pragma once
// The tamper-authorisation page without its window: the operator's inputs are checked, each
// accepted one becomes one remote request through the authoriser, and successful requests
// are listed for export. The window shows the outcome's message and the list.
#include <ctime>
#include <functional>
#include <string>

#include "mes/tamperlist.h"
#include "mes/tamperrequest.h"

struct TAMPER_OUTCOME {
    bool added = false;        // a row was added
    bool requested = false;    // the authoriser was called
    std::string message;       // what to show when nothing was added; empty otherwise
};

class TamperAuthController {
public:
    explicit TamperAuthController(TamperAuthoriser authoriser);

    // Online request with the identification code the terminal shows.
    TAMPER_OUTCOME SubmitIdCode(const std::string& text);
    // Offline request with the Base64 data of the terminal's QR code.
    TAMPER_OUTCOME SubmitQrData(const std::string& text);
    // Decodes a QR picture with the decoder program; on success the decoded text (put into the
    // QR box by the window) is submitted like typed data.
    TAMPER_OUTCOME ImportPicture(const std::string& decoder, const std::string& picture,
                                 std::string& decodedText);

    void Clear() { list_.Clear(); }
    bool CanExport() const { return !list_.Empty(); }
    bool Export(const std::string& path, std::string& message) const;
    const TamperAuthList& List() const { return list_; }

    // The clock used to stamp rows (tests fix it).
    void SetClock(std::function<std::tm()> clock) { clock_ = std::move(clock); }

private:
    TAMPER_OUTCOME Request(PEDUnlockRemoteAuth& request);

    TamperAuthoriser authoriser_;
    TamperAuthList list_;
    std::function<std::tm()> clock_;
};
