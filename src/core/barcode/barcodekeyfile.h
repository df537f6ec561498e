#pragma once
// Files a barcode device hands out: the exported merchant public key or certificate, written
// into the certificate folder under a safe base name, and the boot logo sent to the device.
#include "link/commlink.h"

#include <string>

// Decodes pubData (Base64, MIME line breaks allowed) and writes it into folder as a new file
// named after the merchant, or the serial number (WriteNewCertFile). False with the text to
// report; fileName receives the name written, and stays empty on any failure.
bool WriteExportedKey(const std::string& folder, const std::string& merchant, const std::string& serial,
                      const std::string& extension, const std::string& pubData, std::string& fileName,
                      std::string& error);

// Sends the bitmap file at path as file type 6 under its base name, in blocks of
// blockSize - 21 bytes. False with the text to report.
bool DownloadBootLogo(COMM_LINK* link, const std::string& path, uint32_t blockSize,
                      bool compressionAllowed, const StopFlag* stop, std::string& error);
