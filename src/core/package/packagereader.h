#pragma once
#include "common/sha256.h"
#include "common/uniquefd.h"
#include "package/packagecontent.h"

#include <string>

struct PackageReadResult {
    bool ok = false;
    // The reason for the operator; empty when the failure has no message of its own
    // (the caller then shows "打开文件\"%s\"失败!").
    std::string error;
    Sha256Digest digest{};
    bool deleteAllApps = false;
    UniqueFd file;  // the package file, open for reading
};

// Reads and checks the package file at path in one pass, without holding it in memory: the
// digest, TotalSize and Version are checked, and the data of every non-empty record is copied
// to a new temporary file ("Temp..." in the temporary directory) that content names as the
// record's local file. On failure content is left empty and no temporary file remains.
PackageReadResult ReadPackageFile(const std::string& path, PackageContent& content);
