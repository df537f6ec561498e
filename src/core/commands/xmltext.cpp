/*
 * String-level helpers that find, replace, take off and remove tagged elements. FindTagPair
 * locates the first opening tag and the first closing tag independently, and XmlGetValue and
 * XmlSetValue build on that span.
 */
#include "commands/xmltext.h"

namespace {

std::string OpenTag(const std::string& tag) { return "<" + tag + ">"; }
std::string CloseTag(const std::string& tag) { return "</" + tag + ">"; }
std::string EmptyElement(const std::string& tag) { return "<" + tag + "/>"; }

// The span of the first "<tag>" ... first "</tag>" pair: valueBegin/valueEnd delimit the value,
// elementEnd is just past the closing tag. False when either tag is missing or the closing tag
// comes first.
struct TAG_SPAN {
    size_t elementBegin;
    size_t valueBegin;
    size_t valueEnd;
    size_t elementEnd;
};

bool FindTagPair(const std::string& text, const std::string& tag, TAG_SPAN& span)
{
    const std::string open = OpenTag(tag);
    const std::string close = CloseTag(tag);
    const size_t openAt = text.find(open);
    // Both searches start at the beginning of the text, so nested elements of the same name pair
    // wrongly: in "<a><a>x</a></a>" the value is "<a>x".
    const size_t closeAt = text.find(close);
    if (openAt == std::string::npos || closeAt == std::string::npos || closeAt < openAt)
        return false;
    span = {openAt, openAt + open.size(), closeAt, closeAt + close.size()};
    return true;
}

} // namespace

std::string XmlElement(const std::string& prefix, const std::string& tag, const std::string& value)
{
    return prefix + OpenTag(tag) + value + CloseTag(tag);
}

std::string XmlGetValue(const std::string& text, const std::string& tag)
{
    // An empty element anywhere in the text wins, even when a filled pair of the same tag comes
    // before it.
    if (text.find(EmptyElement(tag)) != std::string::npos)
        return {};
    TAG_SPAN span;
    if (!FindTagPair(text, tag, span))
        return {};
    return text.substr(span.valueBegin, span.valueEnd - span.valueBegin);
}

void XmlSetValue(std::string& text, const std::string& tag, const std::string& value)
{
    TAG_SPAN span;
    // value goes in verbatim, and when no pair is found the element is appended after everything
    // else.
    if (FindTagPair(text, tag, span))
        text.replace(span.valueBegin, span.valueEnd - span.valueBegin, value);
    else
        text += XmlElement("", tag, value);
}

std::string XmlTakeFirstElement(std::string& text, std::string& name, std::string& value)
{
    name.clear();
    value.clear();
    const size_t lt = text.find('<');
    if (lt == std::string::npos)
        return {};
    const size_t gt = text.find('>', lt + 1);
    if (gt == std::string::npos)
        return {};
    std::string tag = text.substr(lt + 1, gt - lt - 1);
    // For "<x/>" the name is "x" and the value is empty, and only that tag is cut off the front.
    if (!tag.empty() && tag.back() == '/') {
        tag.pop_back();
        text.erase(0, gt + 1);
        name = tag;
        return name;
    }
    const std::string close = CloseTag(tag);
    // The closing tag is built from the whole tag text, so an opening tag with anything after its
    // name finds no match and nothing is taken.
    const size_t closeAt = text.find(close, gt + 1);
    if (closeAt == std::string::npos)
        return {};
    value = text.substr(gt + 1, closeAt - gt - 1);
    text.erase(0, closeAt + close.size());
    name = tag;
    return name;
}

std::string XmlRemoveElement(const std::string& text, const std::string& tag)
{
    std::string result = text;
    const std::string empty = EmptyElement(tag);
    const size_t emptyAt = result.find(empty);
    // The empty form is looked for first. Only without it is the first filled pair removed, with
    // its closing tag sought from the opening tag onward.
    if (emptyAt != std::string::npos)
        return result.erase(emptyAt, empty.size());
    const size_t openAt = result.find(OpenTag(tag));
    if (openAt == std::string::npos)
        return result;
    const std::string close = CloseTag(tag);
    const size_t closeAt = result.find(close, openAt);
    if (closeAt == std::string::npos)
        return result;
    return result.erase(openAt, closeAt + close.size() - openAt);
}
