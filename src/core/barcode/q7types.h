#pragma once
// Records of the Q7 barcode device page: the values of its parameter boxes, what the device
// query returns, and one row of a batch workbook.
#include <cstdint>
#include <string>

// One parameter box with its check box: the element is sent only when checked.
struct Q7_BOX {
    bool checked = false;
    std::string text;
};

// One static QR-code group (n = 1, 2, 3): pay address, logo file and the two name bitmaps.
struct Q7_STATIC_GROUP {
    Q7_BOX payAddress;
    Q7_BOX payLogo;        // text: path of a ".bmp" file
    Q7_BOX acquirerName;
    Q7_BOX merchantName;
};

constexpr int kQ7StaticGroups = 3;

// Everything the operator set on the page that a download uses.
struct Q7_PAGE_VALUES {
    // Dynamic QR-code group.
    Q7_BOX merchantId;
    Q7_BOX content;
    Q7_BOX acquireId;
    Q7_BOX tradeAmount;    // yuan, sent in fen
    Q7_BOX payTimeout{true, "60"};
    Q7_BOX noticeAddress;
    Q7_BOX merchantType;
    Q7_BOX businessCode;
    Q7_BOX billNumber;
    Q7_BOX terminalId;
    Q7_BOX merchantNum;
    Q7_BOX storesNo;
    Q7_BOX payLogo0;       // text: path of a ".bmp" file
    Q7_BOX acquirerName0;
    Q7_BOX merchantName0;
    Q7_STATIC_GROUP statics[kQ7StaticGroups];

    // Clock: the terminal's time from the PC's clock, or the date and time given here.
    bool setTime = false;
    bool systemTime = true;
    std::string date;      // "YYYYMMDD"
    std::string time;      // "HHmmss"

    // Batch over a workbook instead of one device on one port.
    bool batch = false;
    std::string batchPath;
    // Folder in which each run makes its dated certificate folder (ends with a separator).
    std::string certificateRoot;
};

// The device query's answer. The font size bounds the text bitmaps sent to the device.
struct Q7_DEVICE_INFO {
    std::string serialNumber;  // at most 50 characters
    int32_t fontWidth = 128;
    int32_t fontHeight = 16;
};

constexpr size_t kQ7SerialNumberLimit = 50;

// One batch row. Each field holds at most its capacity less one byte of the code page (see
// q7workbook.cpp for the capacities and the headers they are read from).
struct Q7_PARAM_DATA {
    std::string content;
    std::string merchantCode;
    std::string acquirerName;
    std::string merchantName;
    std::string terminalId;
    std::string certificateId;
    std::string privateKey;
    std::string publicKey;
    std::string serialNumber;
    std::string merchantNum;
    std::string storesNo;
    std::string staticAcquirerName[kQ7StaticGroups];
    std::string staticMerchantName[kQ7StaticGroups];
    std::string staticPayAddress[kQ7StaticGroups];
};

// Key material is complete and of the right form: an id and keys of 64 and 128 characters.
inline bool Q7RowHasKeys(const Q7_PARAM_DATA& row)
{
    return !row.certificateId.empty() && row.privateKey.size() == 64 && row.publicKey.size() == 128;
}
