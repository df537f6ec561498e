#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a download package holds, independent of the file layout and of the task tree.
// Every file is a stored name plus a local file that holds its data.

struct PackageFileEntry {
    std::string name;       // stored name (bytes as they came)
    std::string localPath;  // local file with the data
};

struct PackageLibrary {
    PackageFileEntry file;
    uint32_t cid = 0;
};

// A file below a user directory outside its "lib", "fonts" and "Desktop" folders.
struct PackageAppFile {
    std::string pathName;    // application directories, each followed by "/", then the file name
    uint32_t fileKind = 13;  // 10 application, 12 library, 13 any other file
    uint32_t cid = 0;        // applications and libraries
    PackageFileEntry file;   // file.name is the last part of pathName
};

struct PackageUserBlock {
    uint32_t userCode = 1000;  // 1000 + n for "user<n>"
    uint8_t clearData = 0;
    std::vector<PackageLibrary> libraries;
    std::vector<PackageFileEntry> fonts;
    std::vector<PackageFileEntry> desktopFiles;
    std::vector<PackageAppFile> appFiles;
};

struct PackageContent {
    bool deleteAllApps = false;
    std::optional<PackageFileEntry> firmware;
    std::vector<PackageFileEntry> startLogos;
    std::optional<PackageFileEntry> configFile;
    std::vector<PackageUserBlock> users;
};

// Every local file named by the content, in file order.
std::vector<std::string> LocalFilesOf(const PackageContent& content);
