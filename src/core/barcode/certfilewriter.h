#pragma once
// Writes a key or certificate a terminal handed out into a certificate folder without ever
// replacing a file already there: several terminals of one merchant each keep their own file.
#include <cstdint>
#include <string>
#include <vector>

// The name is the merchant's safe base name (certfilename.h), or the serial number's when the
// merchant's reduces to nothing; when that name is taken, "<name>_<serial>", then
// "<name>_<serial>_2", "_3", ... extension (".cer", ".pem") is appended to each. The file is
// created exclusively, so a name taken meanwhile is skipped too. fileName receives the name
// written (empty on failure); error the text to report (certificate name, open or write
// failure).
bool WriteNewCertFile(const std::string& folder, const std::string& merchant, const std::string& serial,
                      const std::string& extension, const std::vector<uint8_t>& bytes, std::string& fileName,
                      std::string& error);
