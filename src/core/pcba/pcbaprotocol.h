#pragma once
// The text protocol a board speaks in its PCBA test mode: lines "key:value\r\n" both ways.
#include <string>

enum class PcbaKey { Handshake, Prompt, Question, Language, ProdNum, Req, Success, Fail, Unknown };

// The meaning of a key from the board (compared exactly, as the board sends them).
PcbaKey ClassifyPcbaKey(const std::string& key);

// Keys of the framed phase ("PCBA_F0", any letter case).
bool IsPcbaFrameKey(const std::string& key);

// "key:value\r\n".
std::string PcbaLine(const std::string& key, const std::string& value);

// The answer to "language": "english" for the English user interface, else "chinese".
std::string PcbaLanguageReply(int language);

// The answer to "prod_num": the value followed by " OK".
std::string PcbaProdNumReply(const std::string& value);

// The operator's answer to a "qstn" line, and the word sent back for it.
enum class PcbaAnswer { Pass, Error, Retry };
const char* PcbaAnswerText(PcbaAnswer answer);
