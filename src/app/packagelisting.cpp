/*
 * Lists what a download package holds, without the window. RunPackageListing reads the package
 * into PackageContent. FilesOf flattens its firmware, start logos, config file and per-user blocks
 * into LISTED_FILE records, and either PrintTable or PrintJson writes them to standard output.
 * Sizes are read from the files the reader extracted, so FilesOf has to run before the extract
 * folder is removed. Stored names and directories are code-page bytes and go through Readable
 * before they are shown.
 */
#include "app/packagelisting.h"

#include "common/codepage.h"
#include "common/logtext.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "cjsontext.h"
#include "office/textencoding.h"
#include "package/packagereader.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using enum StringId;

namespace {

// One file of the package, as listed.
struct LISTED_FILE {
    // FilesOf stores only these four literals; GroupCaption gives the user-space caption to any
    // group that is not one of the first three.
    const char* group;       // "firmware", "startLogo", "config", "userSpace"
    // Empty outside "userSpace"; for user files it is "user" followed by the user code less 1000.
    std::string userDirectory;
    std::string directory;   // application directories ("app/sub"), or "lib", "fonts", "Desktop"
    std::string name;
    const char* kind;        // "firmware", "startLogo", "config", "library", "font", "desktop",
                             // "application", "file"
    uint64_t size = 0;
    // Meaningful only when hasCid is set; otherwise JSON writes null and the table leaves an empty
    // cell.
    uint32_t cid = 0;
    bool hasCid = false;
};

// Stored names are bytes in the code page; shown as UTF-8.
std::string Readable(const std::string& bytes)
{
    return LogSafeText(CodePageToUtf8(bytes));
}

// Size in bytes of the extracted copy; it is 0 when stat fails, so a missing file reads the same
// as an empty one.
uint64_t SizeOf(const std::string& localPath)
{
    struct stat st {};
    return stat(localPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Fills the fields every group shares; directory, user directory and cid stay empty for the caller
// to set.
LISTED_FILE Listed(const char* group, const char* kind, const PackageFileEntry& entry)
{
    LISTED_FILE file;
    file.group = group;
    file.kind = kind;
    file.name = Readable(entry.name);
    file.size = SizeOf(entry.localPath);
    return file;
}

std::vector<LISTED_FILE> FilesOf(const PackageContent& content)
{
    std::vector<LISTED_FILE> files;
    if (content.firmware)
        files.push_back(Listed("firmware", "firmware", *content.firmware));
    for (const PackageFileEntry& logo : content.startLogos)
        files.push_back(Listed("startLogo", "startLogo", logo));
    if (content.configFile)
        files.push_back(Listed("config", "config", *content.configFile));
    for (const PackageUserBlock& user : content.users) {
        // Example: user code 1001 gives "user1", and 1000 gives "user0".
        std::string userName = "user" + std::to_string(user.userCode - 1000);
        // Shared tail for every user-space entry: sets the user directory and the readable
        // directory, and sets the cid only when a pointer to one is given.
        auto add = [&](const char* kind, const std::string& directory, const PackageFileEntry& entry,
                       const uint32_t* cid) {
            LISTED_FILE file = Listed("userSpace", kind, entry);
            file.userDirectory = userName;
            file.directory = Readable(directory);
            file.hasCid = cid != nullptr;
            file.cid = cid ? *cid : 0;
            files.push_back(std::move(file));
        };
        for (const PackageLibrary& lib : user.libraries)
            add("library", "lib", lib.file, &lib.cid);
        for (const PackageFileEntry& font : user.fonts)
            add("font", "fonts", font, nullptr);
        for (const PackageFileEntry& desktop : user.desktopFiles)
            add("desktop", "Desktop", desktop, nullptr);
        for (const PackageAppFile& app : user.appFiles) {
            // The directory is the app path before its last slash, so "app/sub/x.bin" gives
            // "app/sub"; a path with no slash has an empty directory.
            size_t slash = app.pathName.find_last_of('/');
            std::string directory = slash == std::string::npos ? std::string() : app.pathName.substr(0, slash);
            // Kind 10 is listed as "application" and kind 12 as "library", both with their cid;
            // any other kind is a plain "file" with no cid.
            bool withCid = app.fileKind == 10 || app.fileKind == 12;
            add(app.fileKind == 10 ? "application" : app.fileKind == 12 ? "library" : "file", directory,
                app.file, withCid ? &app.cid : nullptr);
        }
    }
    return files;
}

const char* GroupCaption(const char* group)
{
    if (std::strcmp(group, "firmware") == 0)
        return LoadStr(S_FIRMWARE);
    if (std::strcmp(group, "startLogo") == 0)
        return LoadStr(S_START_LOGO);
    if (std::strcmp(group, "config") == 0)
        return LoadStr(S_CONFIG_FILE);
    return LoadStr(S_USER_SPACE);
}

// Columns a UTF-8 text takes in a terminal: Chinese characters (three-byte forms) take two.
size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (unsigned char c : text) {
        // Continuation bytes (10xxxxxx) add nothing, and leads of three-byte forms add two
        // columns. For example, "ab中" is 1 + 1 + 2 = 4; a four-byte lead counts as one.
        if ((c & 0xC0) == 0x80)
            continue;
        width += (c >= 0xE0 && c < 0xF0) ? 2 : 1;
    }
    return width;
}

// Always returns at least one part. Empty text gives one empty string, and a trailing separator
// gives a trailing empty part ("a\tb\t" gives "a", "b", "").
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

void PrintTable(const std::string& path, uint16_t version, const std::string& digest,
                const std::vector<LISTED_FILE>& files)
{
    std::printf("%s\n", StrPrintf(LoadStr(S_LIST_PACKAGE_FMT), Readable(path).c_str()).c_str());
    std::printf("%s\n", StrPrintf(LoadStr(S_LIST_VERSION_FMT), static_cast<unsigned>(version)).c_str());
    std::printf("%s\n\n", StrPrintf(LoadStr(S_LIST_DIGEST_FMT), digest.c_str()).c_str());
    // The header's tab-separated captions fix the column count; cells beyond it are not printed.
    std::vector<std::vector<std::string>> rows = {Split(LoadStr(S_LIST_COLUMNS), '\t')};
    for (const LISTED_FILE& f : files)
        rows.push_back({GroupCaption(f.group), f.userDirectory, f.directory, f.name, f.kind,
                        std::to_string(f.size), f.hasCid ? StrPrintf("0x%04X", f.cid) : std::string()});
    // Each column is as wide as its widest cell in display columns, so the padding subtraction
    // below never underflows.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            line += row[i];
            // Every cell but the row's last is padded to its column width plus two spaces;
            // trailing blanks left by empty last cells are trimmed before printing.
            if (i + 1 < row.size())
                line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        std::printf("%s\n", TrimRightBlanks(line).c_str());
    }
}

void PrintJson(const std::string& path, uint16_t version, const std::string& digest, bool deleteAllApps,
               const std::vector<LISTED_FILE>& files)
{
    // CJsonPtr owns the root, so items added under it are freed with it; the printed text is freed
    // separately with cJSON_free.
    CJsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "package", Readable(path).c_str());
    cJSON_AddNumberToObject(root.get(), "version", version);
    cJSON_AddStringToObject(root.get(), "digest", digest.c_str());
    cJSON_AddBoolToObject(root.get(), "deleteAllApps", deleteAllApps);
    cJSON* list = cJSON_AddArrayToObject(root.get(), "files");
    for (const LISTED_FILE& f : files) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "group", f.group);
        cJSON_AddStringToObject(item, "userDirectory", f.userDirectory.c_str());
        cJSON_AddStringToObject(item, "appDirectory", f.directory.c_str());
        cJSON_AddStringToObject(item, "name", f.name.c_str());
        cJSON_AddStringToObject(item, "kind", f.kind);
        cJSON_AddNumberToObject(item, "size", static_cast<double>(f.size));
        // Files without a cid get an explicit null, so every item carries the same keys.
        if (f.hasCid)
            cJSON_AddNumberToObject(item, "cid", f.cid);
        else
            cJSON_AddNullToObject(item, "cid");
        cJSON_AddItemToArray(list, item);
    }
    char* text = cJSON_PrintUnformatted(root.get());
    if (text) {
        std::printf("%s\n", text);
        cJSON_free(text);
    }
}

} // namespace

int RunPackageListing(int argc, char** argv)
{
    std::string path;
    bool json = false;
    // Arguments start after "--list", and "--json" may appear anywhere. The first word not
    // starting with '-' is the package. Any other word is reported and clears the path, so the
    // usage line follows and the exit code is 2.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(stderr, "%s\n", StrPrintf(LoadStr(S_CL_UNEXPECTED_WORD_FMT), argv[i]).c_str());
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: tdtool --list PACKAGE [--json]\n%s\n", LoadStr(S_CL_SEE_HELP));
        return 2;
    }
    PackageContent content;
    PackageReadResult read = ReadPackageFile(path, content);
    if (!read.ok) {
        // The reader's own error is used when it gives one; the generic "not a package" text is
        // used otherwise.
        std::string reason = !read.error.empty() ? read.error
                                                 : StrPrintf(LoadStr(S_CL_NOT_A_PACKAGE_FMT), path.c_str());
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    std::string digest = BytesToHex(read.digest.data(), read.digest.size());
    // FilesOf stats the extracted files, so it must run before RemoveExtractFolder deletes them;
    // in the other order every size would read 0.
    std::vector<LISTED_FILE> files = FilesOf(content);
    RemoveExtractFolder(read.extractFolder);
    if (json)
        PrintJson(path, read.version, digest, read.deleteAllApps, files);
    else
        PrintTable(path, read.version, digest, files);
    // A failed flush of standard output, such as a full disk or a closed pipe, turns into exit 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
