#pragma once
// Barcode templates: the ".bcd" file of a template and the record the page keeps for it.
//
// A ".bcd" file is XML without a declaration:
//   <barcode>
//     <name>..</name>                      template name
//     <template>..</template>              the print layout
//     <data>
//       <param_info>                       layout hints and display names of the parameters
//         <generate_bmp>1</generate_bmp> <font_name>..</font_name> <screen_width>..
//         <max_title_height>.. <max_footer_height>..
//         <params><p><key>__title__</key><name>Title</name></p>..</params>
//       </param_info>
//       <param><__mech_id__>..</__mech_id__><__title__>..</__title__>..</param>
//     </data>
//   </barcode>
// Files are read as GB18030 (the declaration is put in front before parsing); a file that is
// valid UTF-8 is read as UTF-8. A bare "&" between two elements (">&<") is repaired to "&amp;".
// Texts in the record are UTF-8.
#include <cstdint>
#include <string>

inline const char* const kBarcodeGb18030Prolog = "<?xml version=\"1.0\" encoding=\"GB18030\"?>";
inline const char* const kBarcodeDefaultFont = "Courier New";

struct BARCODE_DATA {
    std::string name;
    std::string templateXml;   // the whole template element; empty for templates read back
    std::string paramInfoXml;  // the whole param_info element
    std::string paramXml;      // the whole param element
    std::string certId;        // key material from the batch data workbook
    std::string privateKey;
    std::string publicKey;
    int32_t generateBmp = 0;
    std::string fontName = kBarcodeDefaultFont;
    int32_t screenWidth = 0;
    int32_t maxTitleHeight = 0;
    int32_t maxFooterHeight = 0;
};

// Reads a ".bcd" file's bytes. False with an error text for text that is not well-formed XML,
// a root other than barcode, or a root without any of name, template and data.
bool ParseBarcodeTemplate(const std::string& fileBytes, BARCODE_DATA& data, std::string& error);

// Fills the parameter part from "<data>..</data>" (UTF-8), as a template read back from a
// terminal is: name as given, no layout.
bool ParseBarcodeData(const std::string& name, const std::string& dataXml, BARCODE_DATA& data,
                      std::string& error);

// The layout sent to the terminal: the text inside the template element (its markup when it
// holds elements). Empty when the record has no layout.
std::string BarcodeLayoutContent(const BARCODE_DATA& data);

// Whether the record carries complete key material (certificate id, private and public key).
bool HasKeyMaterial(const BARCODE_DATA& data);
