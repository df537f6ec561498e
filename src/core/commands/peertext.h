#pragma once
// Texts for the terminal and the devices behind it, which hold them in the code page (see
// common/codepage.h). The XML texts of the text commands are built in UTF-8 and converted
// here as a whole; a character the code page cannot carry is refused, naming the element it
// stands in.
#include <string>

// The XML text in the code page. False with an error text naming the innermost element open
// before the character that cannot be carried ("<union-merchant>"), or field when none is.
bool PeerXmlText(const std::string& utf8, std::string& bytes, std::string& error,
                 const std::string& field = "");

// A text received from the terminal or a device, as UTF-8.
std::string TextFromPeer(const std::string& bytes);
