// MES answers: the parse with its check for repeated keys, the field checks, the sign string
// and the entries of a getData answer. The sign string never passes its limit, and every entry
// is one key=value text.
#include "mes/mesanswer.h"
#include "mes/signstr.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<MesDocument> answer = ParseMesJson(text);
    CheckMesAnswerFields(text, answer, "F1");
    if (!answer)
        return 0;
    std::string signString;
    if (BuildSignString(*answer, signString) && signString.size() > kMesSignStrLimit)
        std::abort();
    const std::string entries = MesRetObjEntries(answer->root);
    size_t start = 0;
    while (start < entries.size()) {
        const size_t end = entries.find('\0', start);
        if (end == std::string::npos || entries.find('=', start) > end)
            std::abort();
        start = end + 1;
    }
    PrintJsonCompact(answer->root);
    return 0;
}
