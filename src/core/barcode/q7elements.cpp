/*
 * Builds the element texts of the Q7 setting command by appending "<name>value</name>" pieces to a
 * caller's string through XmlElement. Plain boxes go out as their trimmed text and logo boxes as
 * the Base64 of the whole file. Each name box becomes four elements: width, height, text and the
 * Base64 bitmap rows, drawn within the device's font size. A logo that cannot be read is recorded
 * as a notice and its element goes out empty; a bitmap that cannot be drawn stops the group and
 * leaves the reason in the builder's error.
 */
#include "barcode/q7elements.h"

#include "barcode/q7amount.h"
#include "barcode/q7logo.h"
#include "barcode/textbitmap.h"
#include "commands/base64.h"
#include "commands/terminalclock.h"
#include "commands/xmltext.h"
#include "common/strings.h"
#include "common/textutil.h"

namespace {

// A ticked box with its trimmed text appended as one element.
void PlainElement(std::string& text, const std::string& name, const Q7_BOX& box)
{
    // An unticked box adds nothing to the text.
    if (box.checked)
        text = XmlElement(text, name, TrimBlanks(box.text));
}

// Indexed by StaticGroup's index, which must be 0 to kQ7StaticGroups - 1.
const char* const kStaticPrefixes[kQ7StaticGroups] = {"static1", "static2", "static3"};

} // namespace

bool Q7DrawTextBitmap(const std::string& text, int maxWidth, int maxHeight, Q7_TEXT_BITMAP& bitmap,
                      std::string& error)
{
    TEXT_BITMAP_REQUEST request;
    request.text = text;
    request.maxWidth = maxWidth;
    request.maxHeight = maxHeight;
    // No size header: the rows start at byte 0, and the size goes out as the separate "-w" and
    // "-h" elements.
    request.withHeader = false;
    TEXT_BITMAP drawn;
    if (!MakeTextBitmap(request, drawn, error))
        return false;
    bitmap.width = drawn.width;
    bitmap.height = drawn.height;
    bitmap.logLine = TextBitmapLogLine(text, drawn);
    bitmap.rows = std::move(drawn.bytes);
    return true;
}

bool Q7ElementBuilder::TextBitmapGroup(std::string& text, const std::string& key, const Q7_BOX& box)
{
    if (!box.checked)
        return true;
    const std::string value = TrimBlanks(box.text);
    Q7_TEXT_BITMAP bitmap;
    // An empty text is not drawn. With the default font size, "-w" is 128, "-h" is 16, and the
    // bitmap element goes out empty.
    if (value.empty()) {
        bitmap.width = device_.fontWidth;
        bitmap.height = device_.fontHeight;
    } else if (!draw_(value, device_.fontWidth, device_.fontHeight, bitmap, error_)) {
        return false;
    }
    // Empty texts leave no log line.
    if (!bitmap.logLine.empty())
        logs_.push_back(bitmap.logLine);
    text = XmlElement(text, key + "-w", std::to_string(bitmap.width));
    text = XmlElement(text, key + "-h", std::to_string(bitmap.height));
    text = XmlElement(text, key + "-t", value);
    text = XmlElement(text, key, value.empty() ? std::string() : Base64Encode(bitmap.rows.data(), bitmap.rows.size()));
    return true;
}

void Q7ElementBuilder::LogoElement(std::string& text, const std::string& key, const Q7_BOX& box)
{
    if (!box.checked)
        return;
    std::string base64;
    // An empty path sends an empty element without a notice. An unreadable file sends an empty
    // element and adds a notice.
    if (!box.text.empty() && !Q7LogoBase64(box.text, base64))
        notices_.push_back(StrPrintf(LoadStr(StringId::S_OPEN_FILE_FAILED_FMT), box.text.c_str()));
    text = XmlElement(text, key, base64);
}

bool Q7ElementBuilder::DynamicGroup(const Q7_PAGE_VALUES& v, std::string& text, bool& exported)
{
    const std::string merchantId = TrimBlanks(v.merchantId.text);
    // exported is set only when the box is ticked and its trimmed text is not empty.
    if (v.merchantId.checked && !merchantId.empty()) {
        text = XmlElement(text, "merchant-id", merchantId);
        exported = true;
    }
    PlainElement(text, "union-content", v.content);
    PlainElement(text, "acquirer-id", v.acquireId);
    if (v.tradeAmount.checked)
        text = XmlElement(text, "trade-amount", YuanToFen(TrimBlanks(v.tradeAmount.text)));
    PlainElement(text, "pay-timeout", v.payTimeout);
    PlainElement(text, "notice-address", v.noticeAddress);
    PlainElement(text, "merchant-type", v.merchantType);
    PlainElement(text, "business-code", v.businessCode);
    PlainElement(text, "bill-number", v.billNumber);
    PlainElement(text, "terminal-id", v.terminalId);
    PlainElement(text, "merchant-num", v.merchantNum);
    PlainElement(text, "stores-id", v.storesNo);
    LogoElement(text, "union-pay-icon", v.payLogo0);
    // The merchant name is drawn only when the acquirer name succeeded.
    return TextBitmapGroup(text, "union-acquirer", v.acquirerName0) &&
           TextBitmapGroup(text, "union-merchant", v.merchantName0);
}

bool Q7ElementBuilder::StaticGroup(const Q7_STATIC_GROUP& group, int index, std::string& text)
{
    // Element names take the group's prefix; for example, index 1 gives "static2-pay-address".
    const std::string prefix = kStaticPrefixes[index];
    PlainElement(text, prefix + "-pay-address", group.payAddress);
    LogoElement(text, prefix + "-pay-icon", group.payLogo);
    return TextBitmapGroup(text, prefix + "-acquirer", group.acquirerName) &&
           TextBitmapGroup(text, prefix + "-merchant", group.merchantName);
}

bool AppendQ7RowKeys(std::string& text, const Q7_PARAM_DATA& row)
{
    // Appends nothing and returns false unless the id is present and the keys are exactly 64 and
    // 128 characters, so the result tells the caller whether keys went out.
    if (!Q7RowHasKeys(row))
        return false;
    text = XmlElement(text, "user-id", row.certificateId);
    text = XmlElement(text, "key-private", row.privateKey);
    text = XmlElement(text, "key-public", row.publicKey);
    return true;
}

std::string Q7ClockValue(const Q7_PAGE_VALUES& values, int32_t terminalBias)
{
    // With systemTime, the PC clock shifted by terminalBias is used; otherwise the page's date and
    // time are joined unchecked.
    if (values.systemTime)
        return TerminalClockTextNow(terminalBias);
    return values.date + values.time;
}
