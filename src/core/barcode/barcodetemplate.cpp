/*
 * Turns a template file's bytes, or a data element read back from a terminal, into a BARCODE_DATA
 * record, and gives back the layout text to send. ParseBarcodeTemplate repairs bare ampersands,
 * chooses UTF-8 or the GB18030 prolog, parses the text, then checks the root and its name,
 * template and data children. It hands the data element to ReadDataElement, which ParseBarcodeData
 * also uses. Both functions fill a local record and assign it to the caller's only on success, so
 * a failed parse leaves data as it was.
 */
#include "barcode/barcodetemplate.h"

#include "barcode/barcodexml.h"
#include "office/textencoding.h"

#include <cerrno>
#include <cstdlib>
#include <climits>

namespace {

// Adds "amp;" after each "&" that stands alone between ">" and "<". For ">&<x>&<" the first match
// is at 0 and the next search from 2 finds 4, which gives ">&amp;<x>&amp;<". Any other ampersand
// is copied unchanged.
std::string RepairAmpersands(const std::string& text)
{
    std::string repaired;
    repaired.reserve(text.size());
    size_t start = 0;
    for (size_t at = text.find(">&<"); at != std::string::npos; at = text.find(">&<", at + 2)) {
        repaired.append(text, start, at + 2 - start);
        repaired += "amp;";
        start = at + 2;
    }
    repaired.append(text, start, std::string::npos);
    return repaired;
}

// Plain ASCII returns false, so ParseBarcodeTemplate takes the GB18030 path, which reads ASCII
// bytes the same way.
bool HasNonAscii(const std::string& text)
{
    for (unsigned char ch : text)
        if (ch >= 0x80)
            return true;
    return false;
}

// An integer hint of param_info: missing or not a number counts as 0.
int32_t IntegerHint(xmlNode* paramInfo, const char* name)
{
    xmlNode* node = XmlChildElement(paramInfo, name);
    if (node == nullptr)
        return 0;
    const std::string text = XmlNodeText(node);
    if (text.empty())
        return 0;
    // The whole text must be a base-10 number: "12" gives 12, while "12px" and "12 " give 0
    // because end stops short of the terminator. Values outside the int32 range, whether flagged
    // by errno or by the bounds check, also give 0.
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<int32_t>(value);
}

// Copies param_info and param whole, as markup. A missing element leaves its markup empty.
void ReadDataElement(xmlDoc* doc, xmlNode* dataNode, BARCODE_DATA& data)
{
    xmlNode* paramInfo = XmlChildElement(dataNode, "param_info");
    xmlNode* param = XmlChildElement(dataNode, "param");
    data.paramInfoXml = paramInfo != nullptr ? XmlNodeMarkup(doc, paramInfo) : "";
    data.paramXml = param != nullptr ? XmlNodeMarkup(doc, param) : "";
    // paramInfo may be null; XmlChildElement then finds nothing, so every hint stays 0 and the
    // font falls back to kBarcodeDefaultFont.
    data.generateBmp = IntegerHint(paramInfo, "generate_bmp");
    xmlNode* font = XmlChildElement(paramInfo, "font_name");
    data.fontName = font != nullptr ? XmlNodeText(font) : kBarcodeDefaultFont;
    data.screenWidth = IntegerHint(paramInfo, "screen_width");
    data.maxTitleHeight = IntegerHint(paramInfo, "max_title_height");
    data.maxFooterHeight = IntegerHint(paramInfo, "max_footer_height");
}

} // namespace

bool ParseBarcodeTemplate(const std::string& fileBytes, BARCODE_DATA& data, std::string& error)
{
    const std::string repaired = RepairAmpersands(fileBytes);
    // UTF-8 is chosen only when the repaired text has high bytes that form valid UTF-8. Otherwise
    // the GB18030 declaration is put in front and no encoding is forced, so the parser follows
    // that declaration.
    const bool utf8 = HasNonAscii(repaired) && IsValidUtf8(repaired);
    const std::string text = utf8 ? repaired : kBarcodeGb18030Prolog + repaired;
    XmlDocHandle doc = ParseXmlText(text, utf8 ? "UTF-8" : nullptr, error);
    if (!doc)
        return false;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // XmlNodeName gives "" for a null root, so a document without a root element fails here too.
    if (XmlNodeName(root) != "barcode") {
        error = "root element is not barcode";
        return false;
    }
    xmlNode* name = XmlChildElement(root, "name");
    xmlNode* layout = XmlChildElement(root, "template");
    xmlNode* dataNode = XmlChildElement(root, "data");
    // Any one of the three is enough. The missing ones leave their fields empty or at their
    // defaults.
    if (name == nullptr && layout == nullptr && dataNode == nullptr) {
        error = "no name, template or data element";
        return false;
    }
    BARCODE_DATA parsed;
    parsed.name = name != nullptr ? XmlNodeText(name) : "";
    parsed.templateXml = layout != nullptr ? XmlNodeMarkup(doc.get(), layout) : "";
    if (dataNode != nullptr)
        ReadDataElement(doc.get(), dataNode, parsed);
    data = parsed;
    return true;
}

bool ParseBarcodeData(const std::string& name, const std::string& dataXml, BARCODE_DATA& data,
                      std::string& error)
{
    XmlDocHandle doc = ParseXmlText(dataXml, "UTF-8", error);
    if (!doc)
        return false;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (XmlNodeName(root) != "data") {
        error = "root element is not data";
        return false;
    }
    BARCODE_DATA parsed;
    parsed.name = name;
    ReadDataElement(doc.get(), root, parsed);
    data = parsed;
    return true;
}

// templateXml holds the whole template element, so it is parsed again and unwrapped.
// "<template>abc</template>" gives "abc", and a template holding elements gives their markup. A
// parse failure yields empty text.
std::string BarcodeLayoutContent(const BARCODE_DATA& data)
{
    if (data.templateXml.empty())
        return {};
    std::string error;
    XmlDocHandle doc = ParseXmlText(data.templateXml, "UTF-8", error);
    if (!doc)
        return {};
    xmlNode* root = xmlDocGetRootElement(doc.get());
    return XmlHasElementChildren(root) ? XmlInnerMarkup(doc.get(), root) : XmlNodeText(root);
}

bool HasKeyMaterial(const BARCODE_DATA& data)
{
    return !data.certId.empty() && !data.privateKey.empty() && !data.publicKey.empty();
}
