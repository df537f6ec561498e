#pragma once
// How the two authorisation servers frame their answers, on the bytes received so far.
//
// First generation: a message is the text between the byte 03 and the next byte 02; bytes
// before the 03 are noise.
// Second generation: four decimal digits announce the length of the text that follows.
#include <string>

// The text between the first 03 and the next 02 once both have arrived.
bool TakeAuthMessageV1(const std::string& received, std::string& content);

enum class AnnouncedMessage { Incomplete, Complete, Malformed };
// Complete (content set) when received holds the four digits and exactly the announced text;
// Malformed when the first four bytes are not decimal digits. An answer longer than announced
// stays Incomplete: the exchange waits for an exact answer and ends in its time-out.
AnnouncedMessage TakeAuthMessageV2(const std::string& received, std::string& content);
