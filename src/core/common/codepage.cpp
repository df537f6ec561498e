/*
 * Converts text between UTF-8 and the configured code page, either UTF-8 itself or GB18030 through
 * iconv. ActiveCodePage reads the choice from the settings file and caches it. Converter wraps one
 * iconv descriptor and reports where in the input it stopped, and ToCodePage and the encode
 * functions turn that offset into a refusal naming the character. Decoding falls back to the other
 * page and finally to escaped bytes, while the file-text and length helpers copy unconvertible
 * bytes through instead of failing.
 */
#include "common/codepage.h"

#include "common/settings.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/toolhome.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

const char* IconvName(CodePage page)
{
    // Every page other than Utf8 is handled as GB18030.
    return page == CodePage::Utf8 ? "UTF-8" : "GB18030";
}

// Length of the valid UTF-8 sequence at the start of text; 0 when there is none.
size_t Utf8SequenceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte picks the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four. Continuation bytes and 0xF8 upward give 0.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    // 0x7F >> length keeps the lead's payload bits. For E4 B8 AD the mask 0x0F gives 4, then
    // 0x138, then 0x4E2D.
    unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    static const unsigned long kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms such as C0 80 (code 0, below 0x80), surrogates and values above 0x10FFFF are
    // refused.
    if (code < kMinimum[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

unsigned long CodePointOf(std::string_view sequence)
{
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead;
    // This assumes a sequence Utf8SequenceLength has already accepted, since nothing is checked
    // here.
    unsigned long code = lead & (0x7F >> sequence.size());
    for (size_t k = 1; k < sequence.size(); ++k)
        code = code << 6 | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return code;
}

// One iconv conversion. Stops at the first sequence it cannot convert and reports where it
// stands in the input (*stoppedAt); the output then holds what was converted before it.
class Converter {
public:
    // iconv_open reports failure with (iconv_t)-1, which Valid tests. Each caller in this file
    // checks Valid before Run.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Valid())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Appends the conversion of input to out; false with *stoppedAt on an invalid or incomplete
    // sequence.
    bool Run(std::string_view input, std::string& out, size_t* stoppedAt)
    {
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char buffer[4096];
        for (;;) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            // Once the input is used up, the call without input flushes any pending shift sequence
            // into the buffer.
            const size_t result = inLeft > 0 ? iconv(cd_, &in, &inLeft, &outPtr, &outLeft)
                                             : iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            if (result != static_cast<size_t>(-1)) {
                // Success ends only after a flush that wrote nothing; a flush that wrote output is
                // appended and flushed again.
                if (inLeft == 0 && outPtr == buffer)
                    return true;
                continue;
            }
            // E2BIG means the 4096-byte buffer filled, and its contents were already appended
            // above, so the loop simply resumes.
            if (errno == E2BIG)
                continue;
            if (stoppedAt != nullptr)
                *stoppedAt = input.size() - inLeft;
            // Resetting the state lets the same descriptor run again, which CodePageFileText
            // relies on after skipping a byte.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return false;
        }
    }

private:
    iconv_t cd_;
};

} // namespace

CodePage ActiveCodePage()
{
    // Names are shown by the thousand when a package opens: the setting is read again only
    // when the settings file changed.
    static std::mutex mutex;
    static std::string cachedPath;
    static struct stat cachedStat {};
    static CodePage cachedPage = CodePage::Gb18030;
    std::lock_guard lock(mutex);
    const std::string path = SettingsFilePath();
    struct stat now {};
    // Without a readable settings file the default is returned and the cache is left as it was.
    if (::stat(path.c_str(), &now) != 0)
        return CodePage::Gb18030;
    // The setting is re-read when the path, modification time, size or inode differs from the
    // cached stat.
    if (path != cachedPath || now.st_mtim.tv_sec != cachedStat.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != cachedStat.st_mtim.tv_nsec || now.st_size != cachedStat.st_size ||
        now.st_ino != cachedStat.st_ino) {
        const std::string name = ToUpperAscii(TrimBlanks(ReadSettingText("Options", "CodePage", "GB18030", path)));
        // After trimming and upper-casing, "utf-8" or "Utf8" select UTF-8. Any other value,
        // unknown names included, means GB18030.
        cachedPage = name == "UTF-8" || name == "UTF8" ? CodePage::Utf8 : CodePage::Gb18030;
        cachedPath = path;
        cachedStat = now;
    }
    return cachedPage;
}

const char* CodePageName(CodePage page)
{
    return IconvName(page);
}

bool IsUtf8Text(std::string_view text)
{
    while (!text.empty()) {
        const size_t length = Utf8SequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

bool ToCodePage(std::string_view utf8, CodePage page, std::string& bytes, size_t* badOffset)
{
    bytes.clear();
    // For UTF-8 nothing is converted: the text is only validated, and badOffset gets the first
    // byte that starts no valid sequence.
    if (page == CodePage::Utf8) {
        for (size_t i = 0; i < utf8.size();) {
            const size_t length = Utf8SequenceLength(utf8.substr(i));
            if (length == 0) {
                if (badOffset != nullptr)
                    *badOffset = i;
                return false;
            }
            i += length;
        }
        bytes.assign(utf8);
        return true;
    }
    Converter converter(IconvName(page), "UTF-8");
    size_t stoppedAt = 0;
    // An invalid converter leaves stoppedAt at 0, so the refusal then points at the first
    // character.
    if (converter.Valid() && converter.Run(utf8, bytes, &stoppedAt))
        return true;
    if (badOffset != nullptr)
        *badOffset = stoppedAt;
    // Partial output is dropped, so a refusal never hands back a truncated text.
    bytes.clear();
    return false;
}

std::string DescribeCharacterAt(std::string_view utf8, size_t offset)
{
    if (offset >= utf8.size())
        return "";
    const std::string_view rest = utf8.substr(offset);
    const size_t length = Utf8SequenceLength(rest);
    // A byte that begins no valid sequence is shown by its hex value, as in "byte 0xFF".
    if (length == 0)
        return StrPrintf("byte 0x%02X", static_cast<unsigned char>(rest[0]));
    const std::string_view character = rest.substr(0, length);
    const unsigned long code = CodePointOf(character);
    // A control character would break the message itself; its number says enough.
    if (code < 0x20 || code == 0x7F)
        return StrPrintf("U+%04lX", code);
    return StrPrintf("\xE2\x80\x9C%.*s\xE2\x80\x9D (U+%04lX)", static_cast<int>(length), character.data(), code);
}

std::string CodePageRefusal(std::string_view field, std::string_view utf8, size_t offset, CodePage page)
{
    return StrPrintf(LoadStr(StringId::S_CODEPAGE_REFUSED_FMT), std::string(field).c_str(),
                     DescribeCharacterAt(utf8, offset).c_str(), CodePageName(page));
}

bool EncodeFieldAs(std::string_view field, std::string_view utf8, const char* encoding, std::string& bytes,
                   std::string& error)
{
    bytes.clear();
    Converter converter(encoding, "UTF-8");
    size_t offset = 0;
    // Unlike EncodeField, the encoding can be any iconv name, and the error names that encoding.
    if (converter.Valid() && converter.Run(utf8, bytes, &offset))
        return true;
    bytes.clear();
    error = StrPrintf(LoadStr(StringId::S_CODEPAGE_REFUSED_FMT), std::string(field).c_str(),
                      DescribeCharacterAt(utf8, offset).c_str(), encoding);
    return false;
}

bool EncodeField(std::string_view field, std::string_view utf8, std::string& bytes, std::string& error,
                 CodePage page)
{
    size_t offset = 0;
    if (ToCodePage(utf8, page, bytes, &offset))
        return true;
    error = CodePageRefusal(field, utf8, offset, page);
    return false;
}

std::optional<std::string> FromCodePage(std::string_view bytes, CodePage page)
{
    if (page == CodePage::Utf8) {
        if (!IsUtf8Text(bytes))
            return std::nullopt;
        return std::string(bytes);
    }
    return ConvertEncoding(bytes, "UTF-8", IconvName(page));
}

std::string CodePageToUtf8(std::string_view bytes, CodePage page)
{
    if (auto text = FromCodePage(bytes, page))
        return *text;
    // The other page is tried next, so UTF-8 bytes still decode while GB18030 is configured, and
    // the reverse.
    const CodePage other = page == CodePage::Utf8 ? CodePage::Gb18030 : CodePage::Utf8;
    if (auto text = FromCodePage(bytes, other))
        return *text;
    // As a last resort, valid UTF-8 sequences are kept and every other byte is spelled out, so "A"
    // followed by 0xFF gives A\xFF.
    std::string shown;
    while (!bytes.empty()) {
        const size_t length = Utf8SequenceLength(bytes);
        if (length == 0) {
            shown += StrPrintf("\\x%02X", static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
        } else {
            shown.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return shown;
}

std::string CodePageFileText(std::string_view utf8, CodePage page)
{
    if (page == CodePage::Utf8)
        return std::string(utf8);
    Converter converter(IconvName(page), "UTF-8");
    std::string out;
    while (converter.Valid()) {
        size_t stoppedAt = 0;
        if (converter.Run(utf8, out, &stoppedAt))
            return out;
        // The byte iconv refused is copied raw and conversion resumes after it, so no input makes
        // this function fail.
        out.push_back(utf8[stoppedAt]);
        utf8.remove_prefix(stoppedAt + 1);
    }
    // This is reached only when the converter could not be opened; the text is then returned
    // unconverted.
    return std::string(utf8);
}

size_t CodePageLength(std::string_view utf8, CodePage page)
{
    return CodePageFileText(utf8, page).size();
}

std::string CutToCodePageBytes(std::string_view utf8, size_t maxBytes, CodePage page)
{
    size_t used = 0;
    size_t end = 0;
    while (end < utf8.size()) {
        // A byte starting no valid sequence counts as one character, so the loop advances at least
        // one byte each time.
        const size_t length = std::max<size_t>(1, Utf8SequenceLength(utf8.substr(end)));
        const size_t size = CodePageLength(utf8.substr(end, length), page);
        // The cut falls before the first character that would overflow, never inside one. With
        // maxBytes 3 in GB18030, "ab中" keeps "ab", since 中 needs two more bytes.
        if (used + size > maxBytes)
            break;
        used += size;
        end += length;
    }
    return std::string(utf8.substr(0, end));
}

std::optional<std::string> DecodeFileBytes(std::string_view bytes)
{
    // A three-byte prefix is dropped before the check. Valid UTF-8 is taken as it is, and anything
    // else is read as GB18030.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (IsUtf8Text(bytes))
        return std::string(bytes);
    return ConvertEncoding(bytes, "UTF-8", "GB18030");
}

std::optional<std::string> ConvertEncoding(std::string_view bytes, const char* to, const char* from)
{
    Converter converter(to, from);
    std::string out;
    // No stop offset is asked for: an unknown encoding or any unconvertible sequence gives
    // nullopt.
    if (!converter.Valid() || !converter.Run(bytes, out, nullptr))
        return std::nullopt;
    return out;
}
