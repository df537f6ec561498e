#pragma once
// The lists beside the identity page: firmware identifiers ("FID.ini"), the APPID and licence
// identifier lists and the barcode solutions of the settings file, the customer list
// ("customer.txt") and the ranges of faulty magnetic heads ("MsrException.txt").
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One key=value entry of "FID.ini"; the key is only a label, the value is the identifier.
struct INI_FIELD_DATA {
    std::string key;
    std::string value;
};
using FID_TABLE = std::vector<std::pair<std::string, std::vector<INI_FIELD_DATA>>>;

// "FID.ini" in the tool's home.
std::string FidTablePath();
// Every section with its entries, both in file order.
FID_TABLE LoadFidTable(const std::string& file = FidTablePath());
// The identifiers offered for a model: its own section, then the section "ALL" (section names
// compare ignoring case).
std::vector<std::string> FidChoices(const FID_TABLE& table, const std::string& model);

// One item of an identifier list: what is shown and what is sent.
struct ID_ITEM {
    std::string display;
    std::string identifier;
};
// Keys "001", "002", ... of a settings section up to the first empty value (at most 999).
// "id,text" shows text and sends id; a value without a comma or with an empty text part is
// both.
std::vector<ID_ITEM> ReadIdentifierList(const std::string& section, const std::string& file = "");

struct BARCODE_SOLUTION {
    std::string name;
    int value = 0;
};
// Section "BARCODE_SOLUTIONS": COUNT items ITEM_NAME_i / ITEM_VALUE_i; unnamed items skipped.
std::vector<BARCODE_SOLUTION> ReadBarcodeSolutions(const std::string& file = "");

// "customer.txt" relative to the working directory, one entry per line (line ends removed,
// empty lines skipped), read as UTF-8 or GB18030 (see DecodeFileBytes).
std::vector<std::string> LoadCustomerList(const std::string& file = "customer.txt");

struct MSR_RANGE {
    long long from = 0;
    long long to = 0;
};
// "MsrException.txt" in the tool's home.
std::string MsrExceptionPath();
// Lines of the form "<blank>FROM=n<blank>TO=m"; others are skipped; a missing file is empty.
std::vector<MSR_RANGE> LoadMsrExceptions(const std::string& file = MsrExceptionPath());
// The serial's leading decimal digits as a number (0 without any) lies in one of the ranges.
bool IsMsrException(const std::string& msrSerial, const std::vector<MSR_RANGE>& ranges);
bool IsMsrException(const std::string& msrSerial);
