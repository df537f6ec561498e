#pragma once
// Look-up tables of the identity page (serial number ↔ CSN, QR code → serial number), loaded
// from a comma-separated text file or a workbook whose first row names the columns.
// Insertion never replaces: when a key is already present its first value stays.
#include <map>
#include <string>

using PAIR_TABLE = std::map<std::string, std::string>;

// Text file: first line the column names separated by commas (found without regard to
// case), every further line split at commas with runs of commas as one separator. Lines
// with an empty key or value are skipped; the table's existing entries are kept. Lines are
// taken up to 2047 characters. Returns the error text, empty on success.
std::string LoadPairsFromText(const std::string& file, PAIR_TABLE& table, const std::string& keyColumn,
                              const std::string& valueColumn, bool upperCaseKeys);

// Workbook (.xls, .xlsx or .csv): the table is cleared, the first sheet's row 1 names the
// columns, rows 2 to the last used row give the pairs; pairs with an empty side are skipped.
// Returns the error text, empty on success.
std::string LoadPairsFromWorkbook(const std::string& file, PAIR_TABLE& table, const std::string& keyColumn,
                                  const std::string& valueColumn, bool upperCaseKeys);
