/*
 * Converts between a template's param XML and editable rows, and builds the parameter text sent to
 * the device. BarcodeParamRows parses param and param_info with libxml2, and SetBarcodeParamRows
 * writes the rows back as a fresh param document. BarcodeParamContent re-parses the param XML,
 * regenerates or removes the title and footer bitmap elements through ApplyBitmap, and appends the
 * result to param_info. The bitmap elements are excluded from the rows, so a rebuilt param XML
 * drops them, and they are recreated only in the content that is sent.
 */
#include "barcode/barcodeparams.h"

#include "barcode/barcodexml.h"
#include "barcode/textbitmap.h"

#include <libxml/parser.h>

namespace {

bool IsBitmapKey(const std::string& key)
{
    return key == kParamTitleBmp || key == kParamFooterBmp;
}

// Removes every child element named name.
void RemoveChildren(xmlNode* parent, const char* name)
{
    for (xmlNode* child : XmlChildElements(parent)) {
        if (XmlNodeName(child) == name) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
    }
}

void SetChildText(xmlNode* parent, const char* name, const std::string& text)
{
    xmlNode* child = XmlChildElement(parent, name);
    if (child == nullptr)
        child = xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
    // Clearing first replaces earlier content instead of appending to it. Adding the text as
    // content keeps characters such as & from being read as entity references, which
    // xmlNodeSetContent would do.
    xmlNodeSetContent(child, nullptr);
    xmlNodeAddContent(child, reinterpret_cast<const xmlChar*>(text.c_str()));
}

// Sets or removes one bitmap element from its text element.
bool ApplyBitmap(xmlNode* param, const BARCODE_DATA& data, const char* textKey, const char* bmpKey,
                 int32_t maxHeight, std::string& error, std::vector<std::string>* logs)
{
    xmlNode* textNode = XmlChildElement(param, textKey);
    // No bitmap is made when generation is off, the height limit is 0 or less, or the text element
    // is absent; any existing bitmap element is then dropped.
    if (data.generateBmp == 0 || maxHeight <= 0 || textNode == nullptr) {
        RemoveChildren(param, bmpKey);
        return true;
    }
    TEXT_BITMAP bitmap;
    const std::string text = XmlNodeText(textNode);
    // The bitmap is drawn from the text element's current text, with the screen width as the
    // maximum width.
    if (!MakeTextBitmap({text, data.fontName, data.screenWidth, maxHeight, true}, bitmap, error))
        return false;
    if (logs != nullptr)
        logs->push_back(TextBitmapLogLine(text, bitmap));
    SetChildText(param, bmpKey, TextBitmapBase64(bitmap));
    return true;
}

} // namespace

std::vector<BARCODE_PARAM_ROW> BarcodeParamRows(const BARCODE_DATA& data)
{
    std::vector<BARCODE_PARAM_ROW> rows;
    std::string error;
    // Param XML that cannot be parsed gives no rows at all, and param_info is then not consulted.
    XmlDocHandle param = ParseXmlText(data.paramXml, "UTF-8", error);
    if (!param)
        return rows;
    for (xmlNode* child : XmlChildElements(xmlDocGetRootElement(param.get()))) {
        const std::string key = XmlNodeName(child);
        if (!IsBitmapKey(key))
            rows.push_back({key, key, XmlNodeText(child)});
    }
    XmlDocHandle info = ParseXmlText(data.paramInfoXml, "UTF-8", error);
    xmlNode* params = info ? XmlChildElement(xmlDocGetRootElement(info.get()), "params") : nullptr;
    for (xmlNode* entry : XmlChildElements(params)) {
        xmlNode* key = XmlChildElement(entry, "key");
        xmlNode* name = XmlChildElement(entry, "name");
        if (key == nullptr || name == nullptr)
            continue;
        const std::string keyText = XmlNodeText(key);
        // Every row with a matching key takes the entry's display name; a later entry for the same
        // key overwrites an earlier one.
        for (BARCODE_PARAM_ROW& row : rows)
            if (row.key == keyText)
                row.name = XmlNodeText(name);
    }
    return rows;
}

void SetBarcodeParamRows(BARCODE_DATA& data, const std::vector<BARCODE_PARAM_ROW>& rows)
{
    // All existing param content, including any bitmap elements, is discarded; only the rows
    // survive, in their order.
    XmlDocHandle doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* param = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("param"));
    xmlDocSetRootElement(doc.get(), param);
    for (const BARCODE_PARAM_ROW& row : rows) {
        // Keys come from element names of the template, so they are valid names already.
        xmlNode* child = xmlNewChild(param, nullptr, reinterpret_cast<const xmlChar*>(row.key.c_str()), nullptr);
        xmlNodeAddContent(child, reinterpret_cast<const xmlChar*>(row.value.c_str()));
    }
    data.paramXml = XmlNodeMarkup(doc.get(), param);
}

// A linear search that returns the first row with the key. The pointer is valid only while rows
// stays unchanged.
const BARCODE_PARAM_ROW* FindParamRow(const std::vector<BARCODE_PARAM_ROW>& rows, const std::string& key)
{
    for (const BARCODE_PARAM_ROW& row : rows)
        if (row.key == key)
            return &row;
    return nullptr;
}

bool BarcodeParamContent(const BARCODE_DATA& data, std::string& content, std::string& error,
                         std::vector<std::string>* logs)
{
    content.clear();
    error.clear();
    std::string paramXml;
    // Empty param XML sends param_info alone, with no bitmap processing.
    if (!data.paramXml.empty()) {
        XmlDocHandle doc = ParseXmlText(data.paramXml, "UTF-8", error);
        if (!doc)
            return false;
        xmlNode* param = xmlDocGetRootElement(doc.get());
        if (!ApplyBitmap(param, data, kParamTitle, kParamTitleBmp, data.maxTitleHeight, error, logs) ||
            !ApplyBitmap(param, data, kParamFooter, kParamFooterBmp, data.maxFooterHeight, error, logs))
            return false;
        paramXml = XmlNodeMarkup(doc.get(), param);
    }
    content = data.paramInfoXml + paramXml;
    return true;
}
