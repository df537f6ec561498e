#include "package/storedname.h"

#include "common/codepage.h"
#include "common/logtext.h"
#include "common/textutil.h"

bool IsSafeEntryName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    bool backslash = false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/')
            return false;
        backslash = backslash || c == '\\';
    }
    // In the code page 0x5C is also the second byte of many characters ("乗" is 81 5C); only a
    // backslash that is one in the text counts.
    if (backslash) {
        const auto text = FromCodePage(name, ActiveCodePage());
        return text && text->find('\\') == std::string::npos;
    }
    return true;
}

bool IsSafeStoredPath(std::string_view path)
{
    for (;;) {
        size_t slash = path.find('/');
        if (!IsSafeEntryName(path.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

bool StoredNameOf(std::string_view name, std::string& stored, std::string& error)
{
    const CodePage page = ActiveCodePage();
    if (!IsUtf8Text(name) && FromCodePage(name, page)) {
        stored.assign(name);
        return true;
    }
    return EncodeField(StrPrintf("\"%s\"", LogSafeText(CodePageToUtf8(name, page)).c_str()), name, stored, error, page);
}
