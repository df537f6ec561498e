#pragma once
// Streams the XML of one zip part through libxml2's reader: elements and text come one node
// at a time, so a large sheet is never held as a tree. No network access, no external
// entities, and a part with a document type (the only place entities can be declared) fails
// when the reader reaches it; libxml2's own limits on text nodes stay on.
#include "office/zippart.h"

#include <string>
#include <string_view>

struct _xmlTextReader;

class XmlPartReader {
public:
    enum class Node { Start, End, Text, Other };

    XmlPartReader() = default;
    ~XmlPartReader();
    XmlPartReader(const XmlPartReader&) = delete;
    XmlPartReader& operator=(const XmlPartReader&) = delete;

    // Opens the part of the package; false when it is missing or past the cap.
    bool Open(ZipPackage& zip, const std::string& part, uint64_t maxBytes);
    // Moves to the next node; false at the end of the document or on an error (see Failed).
    bool Next();
    bool Failed() const { return failed_; }

    Node Kind() const { return kind_; }
    // Local name of the element (namespace prefix dropped).
    std::string_view Name() const;
    // An element written as <x/>: no End node follows its Start.
    bool IsEmptyElement() const;
    // Value of an attribute by local name; empty when absent.
    std::string Attribute(std::string_view localName) const;
    // Text of a Text node (text, CDATA or significant white space).
    std::string_view Text() const;

private:
    _xmlTextReader* reader_ = nullptr;
    ZipPackage* zip_ = nullptr;
    Node kind_ = Node::Other;
    bool failed_ = false;
};
