/*
 * Converts the XML texts exchanged with the terminal between UTF-8 and the active code page. When
 * conversion stops at an offset, OpenElementAt rescans the UTF-8 text for tags before that offset
 * to name the element holding the refused character; the caller's field is named only when no
 * element is open there.
 */
#include "commands/peertext.h"

#include "common/codepage.h"

#include <vector>

namespace {

// The name of the innermost element opened before offset and not closed before it.
std::string OpenElementAt(const std::string& xml, size_t offset)
{
    std::vector<std::string> open;
    // Tags are stacked in order, and a tag whose '>' lies past offset ends the scan. For
    // "<a><b>x</b><c>é" with offset at é, the stack ends as a, c, giving "<c>".
    for (size_t lt = xml.find('<'); lt != std::string::npos && lt < offset; lt = xml.find('<', lt + 1)) {
        const size_t gt = xml.find('>', lt);
        if (gt == std::string::npos || gt > offset)
            break;
        std::string tag = xml.substr(lt + 1, gt - lt - 1);
        if (tag.empty() || tag.back() == '/' || tag[0] == '?' || tag[0] == '!')
            continue;
        if (tag[0] == '/') {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        open.push_back(tag.substr(0, tag.find_first_of(" \t\r\n")));
    }
    return open.empty() ? std::string() : "<" + open.back() + ">";
}

} // namespace

bool PeerXmlText(const std::string& utf8, std::string& bytes, std::string& error, const std::string& field)
{
    const CodePage page = ActiveCodePage();
    size_t offset = 0;
    if (ToCodePage(utf8, page, bytes, &offset))
        return true;
    const std::string element = OpenElementAt(utf8, offset);
    error = CodePageRefusal(element.empty() ? field : element, utf8, offset, page);
    return false;
}

std::string TextFromPeer(const std::string& bytes)
{
    return CodePageToUtf8(bytes);
}
