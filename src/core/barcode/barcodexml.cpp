/*
 * Wraps libxml2 parsing and tree reading for the template code. ParseXmlText builds a parser
 * context over the text, forces an encoding when one is asked for, and installs a SAX hook that
 * stops at the first entity declaration. It returns the document in an owning handle, or null with
 * a message. The tree helpers walk children lists and accept null nodes, returning empty results,
 * so callers can chain lookups without checks. Text is capped at kMaxXmlNodeText, and markup is
 * written out through a temporary libxml buffer.
 */
#include "barcode/barcodexml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// No network fetches, and no printing of errors or warnings; errors are read from the context
// instead.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct XmlBufferFree {
    // Lets unique_ptr free the buffer on every return path of XmlNodeMarkup.
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

std::string TrimmedMessage(const char* message)
{
    // Strips the trailing newline and spaces of a libxml message. A null message gives "".
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

namespace {

// Entity declarations are refused as soon as the parser meets the first one: nothing is
// expanded, and the rest of the document is not read.
void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    // _private points at the flag on ParseXmlText's stack. That flag, not the parser's state,
    // tells ParseXmlText why parsing ended.
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

} // namespace

XmlDocHandle ParseXmlText(const std::string& text, const char* encoding, std::string& error)
{
    error.clear();
    // The context takes an int length, so a larger text is refused rather than cut.
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error = "document too large";
        return nullptr;
    }
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (context == nullptr) {
        // Empty text is reported as such; any other failure to create the context is taken as a
        // memory shortage.
        error = text.empty() ? "empty document" : "out of memory";
        return nullptr;
    }
    // An encoding name libxml does not know is ignored, which leaves detection to the text.
    if (encoding != nullptr) {
        if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding))
            xmlSwitchToEncoding(context, handler);
    }
    xmlCtxtUseOptions(context, kParseOptions);
    bool entityDeclared = false;
    // The flag can live on this stack frame because the whole parse runs inside xmlParseDocument
    // below.
    context->_private = &entityDeclared;
    context->sax->entityDecl = RefuseEntityDeclaration;
    xmlParseDocument(context);
    xmlDoc* doc = context->myDoc;
    // Detaching the document keeps xmlFreeParserCtxt from freeing it. From here it is either freed
    // below or returned in the handle.
    context->myDoc = nullptr;
    // Checked first, so the refusal is reported instead of whatever error the stop leaves behind.
    if (entityDeclared) {
        error = kXmlEntityRefusal;
    } else if (doc == nullptr || !context->wellFormed) {
        const xmlError* last = xmlCtxtGetLastError(context);
        error = last != nullptr ? TrimmedMessage(last->message) : "not well-formed";
        if (last != nullptr)
            error += " (line " + std::to_string(last->line) + ")";
    }
    // A partly built document is freed whenever there is an error, so the caller gets null.
    if (!error.empty() && doc != nullptr) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(context);
    return XmlDocHandle(doc);
}

std::vector<xmlNode*> XmlChildElements(xmlNode* node)
{
    std::vector<xmlNode*> children;
    // A null node yields no children.
    for (xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.push_back(child);
    return children;
}

xmlNode* XmlChildElement(xmlNode* node, const char* name)
{
    // Linear search: the first match in document order wins.
    for (xmlNode* child : XmlChildElements(node))
        if (XmlNodeName(child) == name)
            return child;
    return nullptr;
}

std::string XmlNodeName(const xmlNode* node)
{
    return node != nullptr && node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

namespace {

// Appends the text of node's descendants to text, up to kMaxXmlNodeText bytes in all.
void AppendDescendantText(const xmlNode* node, std::string& text)
{
    // The loop stops once the cap is reached. Recursion goes as deep as the elements nest, and
    // "<a>x<b>y</b>z</a>" gives "xyz".
    for (const xmlNode* child = node->children; child != nullptr && text.size() < kMaxXmlNodeText;
         child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
            const char* content = reinterpret_cast<const char*>(child->content);
            // Appends only as much of this text as still fits under the cap.
            text.append(content, std::min(std::strlen(content), kMaxXmlNodeText - text.size()));
        } else if (child->type == XML_ELEMENT_NODE) {
            AppendDescendantText(child, text);
        }
    }
}

} // namespace

std::string XmlNodeText(xmlNode* node)
{
    std::string text;
    if (node == nullptr)
        return text;
    // A text or CDATA node is its own text, cut at the cap.
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content != nullptr)
            text = reinterpret_cast<const char*>(node->content);
        return text.substr(0, kMaxXmlNodeText);
    }
    AppendDescendantText(node, text);
    return text;
}

std::string XmlNodeMarkup(xmlDoc* doc, xmlNode* node)
{
    std::unique_ptr<xmlBuffer, XmlBufferFree> buffer(xmlBufferCreate());
    // Level and format 0 write the node without added indentation. A failed buffer or dump gives
    // empty text.
    if (!buffer || xmlNodeDump(buffer.get(), doc, node, 0, 0) < 0)
        return {};
    return reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
}

std::string XmlInnerMarkup(xmlDoc* doc, xmlNode* node)
{
    std::string markup;
    // Every child is written, text and comments as well as elements.
    for (xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
        markup += XmlNodeMarkup(doc, child);
    return markup;
}

bool XmlHasElementChildren(xmlNode* node)
{
    return !XmlChildElements(node).empty();
}
