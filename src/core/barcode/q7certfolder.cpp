/*
 * Keeps one run's certificate folder. Create makes a folder named by the time and opens the CSV
 * import list. AddCertificate writes each certificate file and appends its line to the list.
 * Finish closes the list, packs the folder when asked and removes it. The list stays open between
 * calls and is flushed after each line; CloseList runs at the start of Create and Finish and in
 * the destructor.
 */
#include "barcode/q7certfolder.h"

#include "barcode/certfilewriter.h"
#include "barcode/folderzip.h"
#include "common/codepage.h"
#include "common/strings.h"
#include "common/textutil.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using enum StringId;

namespace {

// A value of the import list: line breaks, control characters and the separator would start
// a new record or field, so they become blanks.
std::string CsvField(const std::string& value)
{
    std::string field = value;
    for (char& c : field) {
        // Bytes at or above 0x80 are kept, so multibyte text survives.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ',')
            c = ' ';
    }
    return field;
}

} // namespace

Q7CertificateFolder::~Q7CertificateFolder()
{
    CloseList();
}

void Q7CertificateFolder::CloseList()
{
    if (list_)
        std::fclose(list_);
    list_ = nullptr;
}

bool Q7CertificateFolder::Create(const std::string& root, const std::tm& t, std::string& error)
{
    // Calling Create again closes the earlier list and resets the count before path_ is replaced.
    CloseList();
    certificates_ = 0;
    std::string base = root;
    if (!base.empty() && base.back() != '/')
        base += '/';
    // Root "/data" gives "/data/Cert_" followed by 14 digits of local time and "/".
    path_ = base + StrPrintf("Cert_%04d%02d%02d%02d%02d%02d/", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                             t.tm_hour, t.tm_min, t.tm_sec);
    std::error_code ec;
    // A folder that cannot be made surfaces as the fopen failure below.
    fs::create_directories(path_, ec);
    const std::string listPath = path_ + kQ7ImportListName;
    list_ = std::fopen(listPath.c_str(), "w");
    if (!list_) {
        error = StrPrintf(LoadStr(S_OPEN_FILE_FAILED), std::strerror(errno), listPath.c_str());
        return false;
    }
    // The list is opened by the spreadsheet program: in the code page.
    std::fputs(CodePageFileText(LoadStr(S_TIP_RECORD_CSV_TITLE)).c_str(), list_);
    return true;
}

std::string Q7CertificateFolder::ZipPath() const
{
    return ZipPathForFolder(path_);
}

bool Q7CertificateFolder::AddCertificate(const std::string& merchantNumber, const std::string& serialNumber,
                                         const std::vector<uint8_t>& certificate, std::string& error)
{
    if (certificate.empty()) {
        error = LoadStr(S_ERR_EXPORT_PUB_KEY_FAILED);
        return false;
    }
    std::string name;
    // name receives the file name actually written, and that is what goes into the list.
    if (!WriteNewCertFile(path_, merchantNumber, serialNumber, ".cer", certificate, name, error))
        return false;
    if (list_) {
        // Each record is merchant number, file name, and the constant "1".
        const std::string line = "\n" + CsvField(merchantNumber) + "," + CsvField(name) + ",1";
        std::fputs(CodePageFileText(line).c_str(), list_);
        std::fflush(list_);
    }
    // The certificate is counted even when no list is open.
    ++certificates_;
    return true;
}

bool Q7CertificateFolder::Finish(bool exported, std::string& error)
{
    CloseList();
    // An object that was never Created has nothing to pack or remove.
    if (path_.empty())
        return true;
    std::error_code ec;
    if (exported) {
        std::string reason;
        // On packing failure this returns before remove_all, so the folder stays.
        if (!ZipFolder(path_, ZipPath(), reason)) {
            error = LoadStr(S_ERR_GEN_ZIP_FAILED);
            return false;
        }
    }
    // Removal errors go into ec and are not reported, so Finish still returns true.
    fs::remove_all(path_, ec);
    return true;
}
