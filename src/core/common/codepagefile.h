#pragma once
// The one step through which text reaches files that other programs on the line open (the
// CSV logs, the certificate import lists): the text is built in UTF-8, with its cells escaped
// by the writer, and stored in the code page (see common/codepage.h), so that the spreadsheet
// program opens it as it opens the other tools' files.
#include <string>

// Appends text to the file (made when missing) in the code page. False when it cannot be
// written completely.
bool AppendCodePageText(const std::string& path, const std::string& text);
