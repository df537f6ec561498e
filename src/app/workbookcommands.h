#pragma once

// "tdtool --workbook-dump FILE [--sheet N]": prints sheet N (from 1, default 1) of a .xls,
// .xlsx or .csv file as CSV on standard output.
int RunWorkbookDump(int argc, char** argv);

// "tdtool --workbook-convert IN OUT": writes IN (.csv, .xls or .xlsx) as the .xls workbook
// OUT, every cell as text; prints a JSON summary.
int RunWorkbookConvert(int argc, char** argv);
