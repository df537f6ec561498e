#include "barcode/barcodexml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct XmlBufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

std::string TrimmedMessage(const char* message)
{
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

XmlDocHandle ParseXmlText(const std::string& text, const char* encoding, std::string& error)
{
    error.clear();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    xmlDoc* doc = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                    encoding, kParseOptions);
    if (doc == nullptr || !context->wellFormed) {
        const xmlError* last = xmlCtxtGetLastError(context);
        error = last != nullptr ? TrimmedMessage(last->message) : "not well-formed";
        if (last != nullptr)
            error += " (line " + std::to_string(last->line) + ")";
        if (doc != nullptr)
            xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(context);
    return XmlDocHandle(doc);
}

std::vector<xmlNode*> XmlChildElements(xmlNode* node)
{
    std::vector<xmlNode*> children;
    for (xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.push_back(child);
    return children;
}

xmlNode* XmlChildElement(xmlNode* node, const char* name)
{
    for (xmlNode* child : XmlChildElements(node))
        if (XmlNodeName(child) == name)
            return child;
    return nullptr;
}

std::string XmlNodeName(const xmlNode* node)
{
    return node != nullptr && node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

std::string XmlNodeText(xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string XmlNodeMarkup(xmlDoc* doc, xmlNode* node)
{
    std::unique_ptr<xmlBuffer, XmlBufferFree> buffer(xmlBufferCreate());
    if (!buffer || xmlNodeDump(buffer.get(), doc, node, 0, 0) < 0)
        return {};
    return reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
}

std::string XmlInnerMarkup(xmlDoc* doc, xmlNode* node)
{
    std::string markup;
    for (xmlNode* child = node != nullptr ? node->children : nullptr; child != nullptr; child = child->next)
        markup += XmlNodeMarkup(doc, child);
    return markup;
}

bool XmlHasElementChildren(xmlNode* node)
{
    return !XmlChildElements(node).empty();
}
