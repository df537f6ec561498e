#pragma once
#include "common/sha256.h"
#include "common/uniquefd.h"
#include "package/packagecontent.h"

#include <functional>
#include <string>

struct PackageWriteResult {
    bool ok = false;
    std::string error;  // why the package could not be written, phrased for the operator
    Sha256Digest digest{};
    UniqueFd file;      // the sealed package, open for reading and writing
};

// Writes content as a package at path and seals it, copying each record's data from its local
// file piece by piece. A local file that cannot be opened is reported through reportError and
// stands as an empty record, except in the application-directory list, where it is left out
// (every count written equals the records that follow it). The package is written beside path
// under a temporary name and renamed to path only when sealed, so path never holds a
// half-written package and an earlier package there survives a failure.
PackageWriteResult WritePackageFile(const std::string& path, const PackageContent& content,
                                    const std::function<void(const std::string&)>& reportError);
