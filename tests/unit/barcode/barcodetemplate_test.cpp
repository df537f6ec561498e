/*
 * These tests cover reading a barcode template file and editing its params. ParseBarcodeTemplate
 * fills a BARCODE_DATA with the name, the layout, the param_info hints and the param set.
 * BarcodeParamRows shows the param set as rows with display names, and SetBarcodeParamRows writes
 * edited rows back with XML escaping. BarcodeParamContent builds the text to send, generating
 * title and footer bitmaps as the hints ask. ParseBarcodeData reads back a data element fetched
 * from a terminal.
 */
#include "barcode/barcodeparams.h"
#include "barcode/barcodetemplate.h"
#include "commands/base64.h"

#include <gtest/gtest.h>

namespace {

// 商户 (merchant) in GB18030 and in UTF-8.
const std::string kMerchantGb = "\xC9\xCC\xBB\xA7";
const std::string kMerchantUtf8 = "\xE5\x95\x86\xE6\x88\xB7";

// The hints go before the params list. The title's display name can be given as raw bytes, and the
// param set also holds __footer__ and extra without display names, plus a stale __title_bmp__.
std::string TemplateFile(const std::string& paramInfoHints, const std::string& titleName = "Title")
{
    return "<barcode><name>T1</name><template><line>{__title__}</line><qr/></template><data>"
           "<param_info>" + paramInfoHints +
           "<params><p><key>__mech_id__</key><name>MID</name></p>"
           "<p><key>__title__</key><name>" + titleName + "</name></p></params></param_info>"
           "<param><__mech_id__>123456</__mech_id__><__title__>Pay here</__title__>"
           "<__footer__>Thanks</__footer__><__title_bmp__>old</__title_bmp__><extra>x</extra></param>"
           "</data></barcode>";
}

TEST(BarcodeTemplate, ReadsTheFileIntoTheRecord)
{
    BARCODE_DATA data;
    std::string error;
    // The hints turn bitmaps on, give a screen width that is not a number, set the title height to
    // 24, and leave out the footer height.
    ASSERT_TRUE(ParseBarcodeTemplate(TemplateFile("<generate_bmp>1</generate_bmp><screen_width>abc"
                                                  "</screen_width><max_title_height>24</max_title_height>",
                                                  kMerchantGb),
                                     data, error))
        << error;
    EXPECT_EQ(data.name, "T1");
    EXPECT_EQ(data.templateXml, "<template><line>{__title__}</line><qr/></template>");
    EXPECT_EQ(BarcodeLayoutContent(data), "<line>{__title__}</line><qr/>");
    EXPECT_EQ(data.generateBmp, 1);
    EXPECT_EQ(data.screenWidth, 0);       // not a number: the default
    EXPECT_EQ(data.maxTitleHeight, 24);
    EXPECT_EQ(data.maxFooterHeight, 0);   // missing
    EXPECT_EQ(data.fontName, "Courier New");
    EXPECT_EQ(data.paramXml.rfind("<param>", 0), 0u);

    const auto rows = BarcodeParamRows(data);
    // The five param children lose __title_bmp__, leaving four rows in file order.
    ASSERT_EQ(rows.size(), 4u);  // the generated bitmap is no row
    EXPECT_EQ(rows[0].key, "__mech_id__");
    EXPECT_EQ(rows[0].name, "MID");
    EXPECT_EQ(rows[1].name, kMerchantUtf8);  // GB18030 display name read as UTF-8
    EXPECT_EQ(rows[2].name, "__footer__");   // no display name: the key
    // The extra element keeps its value even though no display name describes it.
    EXPECT_EQ(rows[3].value, "x");
}

TEST(BarcodeTemplate, RepairsBareAmpersandsAndReadsUtf8Files)
{
    BARCODE_DATA data;
    std::string error;
    // The bare ampersands would make the XML invalid. The parse escapes them, and the UTF-8 name
    // passes through unchanged.
    const std::string file = "<barcode><name>" + kMerchantUtf8 +
                             "</name><template><a>&</a><b>&</b></template></barcode>";
    ASSERT_TRUE(ParseBarcodeTemplate(file, data, error)) << error;
    EXPECT_EQ(data.name, kMerchantUtf8);
    EXPECT_EQ(BarcodeLayoutContent(data), "<a>&amp;</a><b>&amp;</b>");

    // A text-only layout is sent as its text.
    ASSERT_TRUE(ParseBarcodeTemplate("<barcode><template>A &lt; B</template></barcode>", data, error));
    EXPECT_EQ(BarcodeLayoutContent(data), "A < B");
}

TEST(BarcodeTemplate, RefusesFilesThatAreNotTemplates)
{
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"broken XML", "<barcode><name>T</name><template></barcode>", ""},
        {"other root", "<barcodes><name>T</name></barcodes>", "root element is not barcode"},
        {"nothing known", "<barcode><unknown>1</unknown></barcode>", "no name, template or data element"},
        {"not XML", "just text", ""},
        {"external entity", "<!DOCTYPE barcode [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                            "<barcode><name>&x;</name></barcode>", ""},
    };
    // Every refused file must leave the record untouched, with name still "kept", and an error
    // text set. Two cases also fix the exact reason.
    for (const auto& c : cases) {
        BARCODE_DATA data;
        data.name = "kept";
        std::string error;
        const bool ok = ParseBarcodeTemplate(c.file, data, error);
        // This case passes whether or not the parse succeeds; it only checks that nothing from the
        // entity's target reaches the name.
        if (std::string(c.what) == "external entity") {
            // Entities are never fetched: the name stays without the file's content.
            EXPECT_EQ(data.name.find("root:"), std::string::npos);
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(data.name, "kept") << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        if (*c.reason != '\0') {
            EXPECT_EQ(error, c.reason) << c.what;
        }
    }

    // Unknown elements beside the known ones are passed over.
    BARCODE_DATA data;
    std::string error;
    // A file with only a name is accepted.
    EXPECT_TRUE(ParseBarcodeTemplate("<barcode><name>T</name><logo>x</logo></barcode>", data, error));
    EXPECT_EQ(data.name, "T");
}

TEST(BarcodeParams, EditedRowsRebuildTheParamSet)
{
    BARCODE_DATA data;
    std::string error;
    ASSERT_TRUE(ParseBarcodeTemplate(TemplateFile(""), data, error));
    auto rows = BarcodeParamRows(data);
    rows[1].value = "A&B <shop>";
    SetBarcodeParamRows(data, rows);
    // Escaping applies to &, < and >. The stale __title_bmp__ is gone once the rows are rebuilt,
    // because it never had a row.
    EXPECT_EQ(data.paramXml, "<param><__mech_id__>123456</__mech_id__><__title__>A&amp;B &lt;shop&gt;"
                             "</__title__><__footer__>Thanks</__footer__><extra>x</extra></param>");
    // Reading the rows back unescapes the value, and the display names survive the rewrite.
    EXPECT_EQ(BarcodeParamRows(data)[1].value, "A&B <shop>");
    EXPECT_EQ(BarcodeParamRows(data)[0].name, "MID");
}

// Returns the text between the first opening tag and the first closing tag of that key, or empty
// when the key is absent.
std::string BitmapOf(const std::string& content, const std::string& key)
{
    const std::string open = "<" + key + ">";
    const size_t start = content.find(open);
    if (start == std::string::npos)
        return {};
    return content.substr(start + open.size(), content.find("</" + key + ">") - start - open.size());
}

// A bitmap is made only when generate_bmp is 1 and its maximum height is above 0. A non-numeric
// flag counts as off. In every case the old "old" bitmap text is gone from the content.
TEST(BarcodeParams, BitmapsFollowTheFlagAndTheHeights)
{
    const struct {
        const char* hints;
        bool title;
        bool footer;
    } cases[] = {
        {"<generate_bmp>1</generate_bmp><screen_width>200</screen_width>"
         "<max_title_height>24</max_title_height><max_footer_height>16</max_footer_height>", true, true},
        // Maximum title height 0: no title bitmap (the old one is removed too).
        {"<generate_bmp>1</generate_bmp><screen_width>200</screen_width>"
         "<max_title_height>0</max_title_height><max_footer_height>16</max_footer_height>", false, true},
        {"<generate_bmp>0</generate_bmp><screen_width>200</screen_width>"
         "<max_title_height>24</max_title_height><max_footer_height>16</max_footer_height>", false, false},
        {"<generate_bmp>x</generate_bmp><max_title_height>24</max_title_height>", false, false},
    };
    for (const auto& c : cases) {
        BARCODE_DATA data;
        std::string error;
        ASSERT_TRUE(ParseBarcodeTemplate(TemplateFile(c.hints), data, error));
        std::string content;
        ASSERT_TRUE(BarcodeParamContent(data, content, error)) << error;
        // The content starts with the param_info part as it was read.
        EXPECT_EQ(content.rfind(data.paramInfoXml, 0), 0u);
        EXPECT_EQ(content.find("old"), std::string::npos) << c.hints;
        const std::string title = BitmapOf(content, "__title_bmp__");
        EXPECT_EQ(!title.empty(), c.title) << c.hints;
        EXPECT_EQ(content.find("<__footer_bmp__>") != std::string::npos, c.footer) << c.hints;
        if (c.title) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(Base64Decode(title, bytes));
            // The decoded bitmap starts with a little-endian width and height, then one row of
            // (width + 7) / 8 bytes per line. For example 200 x 24 gives 4 + 25 * 24 = 604 bytes.
            const int width = bytes[0] | bytes[1] << 8;
            const int height = bytes[2] | bytes[3] << 8;
            EXPECT_LE(width, 200);
            EXPECT_LE(height, 24);
            EXPECT_EQ(bytes.size(), 4 + static_cast<size_t>((width + 7) / 8 * height));
        }
    }
}

TEST(BarcodeParams, ATitleBitmapBeyondTheBufferIsRefused)
{
    BARCODE_DATA data;
    std::string error;
    // A 4000-wide screen, a 200-high title and 250 'W' characters make a title bitmap too large to
    // send. The error names the 4096 limit, and the content stays empty.
    ASSERT_TRUE(ParseBarcodeTemplate(TemplateFile("<generate_bmp>1</generate_bmp><screen_width>4000</screen_width>"
                                                  "<max_title_height>200</max_title_height>"),
                                     data, error));
    auto rows = BarcodeParamRows(data);
    rows[1].value = std::string(250, 'W');
    SetBarcodeParamRows(data, rows);
    std::string content;
    EXPECT_FALSE(BarcodeParamContent(data, content, error));
    EXPECT_NE(error.find("4096"), std::string::npos) << error;
    EXPECT_TRUE(content.empty());
}

TEST(BarcodeParams, TemplateReadBackFromATerminal)
{
    BARCODE_DATA data;
    std::string error;
    // The name is passed in separately, and the data element has no layout, so the layout content
    // is empty.
    ASSERT_TRUE(ParseBarcodeData("T2", "<data><param_info><params/></param_info><param><__title__>t"
                                       "</__title__></param></data>", data, error)) << error;
    EXPECT_EQ(data.name, "T2");
    EXPECT_TRUE(data.templateXml.empty());
    EXPECT_EQ(BarcodeLayoutContent(data), "");
    EXPECT_EQ(BarcodeParamRows(data).size(), 1u);
    // Unclosed XML is refused.
    EXPECT_FALSE(ParseBarcodeData("T2", "<data><param>", data, error));
}

} // namespace
