#pragma once
// freexl allocates a cell table for the rows x columns that a sheet's DIMENSIONS record
// declares, whatever the sheet really holds: a few kilobytes of .xls can ask for 16.7 million
// cells. This scan reads those records first (through libgsf) so such a file is refused
// before freexl allocates.
#include <cstddef>
#include <string>

// False (with the reason) when the file has no workbook stream or a sheet declares more than
// maxCells cells.
bool XlsDeclaredCellsWithin(const std::string& path, size_t maxCells, std::string* error);
