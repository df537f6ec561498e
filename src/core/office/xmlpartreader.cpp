/*
 * Adapts ZipPackage to libxml2's pull reader. Open hands ZipPackage::Read to xmlReaderForIO as the
 * input callback, so each Next inflates only what the parser asks for. Next maps libxml2 node
 * types onto Node and latches failures, and the accessors read the node the reader is on. The
 * destructor frees the reader first and then closes the part.
 */
#include "office/xmlpartreader.h"

#include <libxml/xmlreader.h>

namespace {

int ReadFromZip(void* context, char* buffer, int size)
{
    // A -1 from the package, for a damaged part or one past the cap, becomes a libxml2 read error,
    // so Next then returns false with Failed set.
    return static_cast<ZipPackage*>(context)->Read(buffer, size);
}

int CloseNothing(void*)
{
    // The part is closed by the destructor through zip_, not by libxml2's close callback.
    return 0;
}

// libxml2 reports parse errors on stderr by default; a damaged file is reported by the
// caller instead.
void IgnoreError(void*, xmlErrorPtr) {}

const char* Chars(const xmlChar* text)
{
    return reinterpret_cast<const char*>(text);
}

} // namespace

XmlPartReader::~XmlPartReader()
{
    if (reader_)
        xmlFreeTextReader(reader_);
    if (zip_)
        zip_->ClosePart();
}

bool XmlPartReader::Open(ZipPackage& zip, const std::string& part, uint64_t maxBytes)
{
    if (!zip.OpenPart(part, maxBytes))
        return false;
    // Set before the reader is created, so the destructor closes the part even when creation
    // fails.
    zip_ = &zip;
    reader_ = xmlReaderForIO(ReadFromZip, CloseNothing, &zip, part.c_str(), nullptr, XML_PARSE_NONET);
    if (!reader_)
        return false;
    xmlTextReaderSetStructuredErrorHandler(reader_, IgnoreError, nullptr);
    return true;
}

bool XmlPartReader::Next()
{
    if (!reader_ || failed_)
        return false;
    int rc = xmlTextReaderRead(reader_);
    if (rc != 1) {
        // A return of 0 is the clean end of the document. Only a negative code marks a failure,
        // and once failed_ is set every later Next returns false.
        failed_ = rc < 0;
        return false;
    }
    switch (xmlTextReaderNodeType(reader_)) {
    case XML_READER_TYPE_DOCUMENT_TYPE:
        // Workbook parts never carry a document type; one here can only bring entities.
        failed_ = true;
        return false;
    case XML_READER_TYPE_ELEMENT: kind_ = Node::Start; break;
    case XML_READER_TYPE_END_ELEMENT: kind_ = Node::End; break;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_CDATA:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
    case XML_READER_TYPE_WHITESPACE: kind_ = Node::Text; break;
    default: kind_ = Node::Other; break;
    }
    return true;
}

std::string_view XmlPartReader::Name() const
{
    const xmlChar* name = xmlTextReaderConstLocalName(reader_);
    // The views from Name and Text point into memory owned by the reader and should not be kept
    // past the next Next.
    return name ? std::string_view(Chars(name)) : std::string_view();
}

bool XmlPartReader::IsEmptyElement() const
{
    return xmlTextReaderIsEmptyElement(reader_) == 1;
}

std::string XmlPartReader::Attribute(std::string_view localName) const
{
    std::string value;
    // The reader's cursor moves onto the attributes, and MoveToElement at the end puts it back so
    // Name and IsEmptyElement refer to the element again. A copy is returned because the value
    // belongs to the reader.
    if (xmlTextReaderMoveToFirstAttribute(reader_) != 1)
        return value;
    do {
        const xmlChar* name = xmlTextReaderConstLocalName(reader_);
        if (name && localName == Chars(name)) {
            const xmlChar* v = xmlTextReaderConstValue(reader_);
            value = v ? Chars(v) : "";
            break;
        }
    } while (xmlTextReaderMoveToNextAttribute(reader_) == 1);
    xmlTextReaderMoveToElement(reader_);
    return value;
}

std::string_view XmlPartReader::Text() const
{
    const xmlChar* v = xmlTextReaderConstValue(reader_);
    return v ? std::string_view(Chars(v)) : std::string_view();
}
