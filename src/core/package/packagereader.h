#pragma once
#include "common/sha256.h"
#include "common/uniquefd.h"
#include "package/extractfolder.h"
#include "package/packagecontent.h"

#include <string>

struct PackageReadResult {
    bool ok = false;
    // The reason for the operator; empty when the failure has no message of its own
    // (the caller then shows "打开文件\"%s\"失败!").
    std::string error;
    Sha256Digest digest{};
    uint16_t version = 0;  // the format version of the file
    bool deleteAllApps = false;
    UniqueFd file;  // the package file, open for reading
    // The private folder that holds the extracted files (empty when the package holds none);
    // the caller removes it with RemoveExtractFolder once the files are no longer needed.
    std::string extractFolder;
};

// Reads and checks the package file at path in one pass, without holding it in memory: the
// digest, TotalSize and Version are checked, and the data of every non-empty record is copied
// to a file of its own ("Temp<n>") in one private folder per call (see extractfolder.h) that
// content names as the record's local file. On failure content is left empty and no folder
// remains.
PackageReadResult ReadPackageFile(const std::string& path, PackageContent& content);
