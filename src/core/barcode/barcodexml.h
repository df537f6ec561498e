#pragma once
// The libxml2 calls the barcode templates need, with ownership held by small handles.
// Documents (template files and terminal answers) are parsed without network access, without
// loading a DTD and without substituting entities; a document that declares any entity is
// refused outright, so that nested entities can never be expanded.
#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocHandle = std::unique_ptr<xmlDoc, XmlDocFree>;

// The error of ParseXmlText for a document that declares entities.
inline const char* const kXmlEntityRefusal = "entity declarations are not accepted";
// The most text XmlNodeText returns.
constexpr size_t kMaxXmlNodeText = size_t{16} << 20;

// Parses text declared in encoding (nullptr: from the text's own declaration, else UTF-8).
// Null when the text is not well-formed (error: the parser's first message) or declares an
// entity (error: kXmlEntityRefusal).
XmlDocHandle ParseXmlText(const std::string& text, const char* encoding, std::string& error);

// Element children of node, in document order.
std::vector<xmlNode*> XmlChildElements(xmlNode* node);
// The first element child named name, or null.
xmlNode* XmlChildElement(xmlNode* node, const char* name);
std::string XmlNodeName(const xmlNode* node);
// The text content of node and all its descendants, UTF-8, cut at kMaxXmlNodeText bytes.
std::string XmlNodeText(xmlNode* node);
// The XML text of node as a whole element, UTF-8.
std::string XmlNodeMarkup(xmlDoc* doc, xmlNode* node);
// The XML text of node's children, UTF-8.
std::string XmlInnerMarkup(xmlDoc* doc, xmlNode* node);
// Whether node holds element children (not only text).
bool XmlHasElementChildren(xmlNode* node);
