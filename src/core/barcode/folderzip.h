#pragma once
// Packs a folder into a zip archive: every file as an entry named by its path relative to
// the folder ("/" separators, UTF-8 names), deflated at the default level; every subfolder as
// an entry whose name ends in "/". Used for the certificate folders of barcode-device runs.
#include <string>

// Writes zipPath from folder. On failure the partly written archive is deleted and error says
// what went wrong; the folder is never touched.
bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string& error);

// The archive path for a folder: the folder path without its trailing separators + ".zip".
std::string ZipPathForFolder(const std::string& folder);
