/*
 * Exercises ZipPathForFolder and ZipFolder on a real folder in a temporary home, and has Python's
 * zipfile module read the archive back, so the listing does not depend on the code under test. The
 * first test covers a subfolder, a non-ASCII name and a 5000-byte file. The second checks that a
 * missing source or an unreachable target returns false with an error and leaves no archive and no
 * new directories behind.
 */
#include "barcode/folderzip.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Python's zipfile reads the archive: every entry with its size and the CRC test result.
std::string ListWithPython(const std::string& zip)
{
    // The archive path is quoted for the shell; each printed line gives name, uncompressed size,
    // compression method and the UTF-8 name flag.
    const std::string command =
        "/usr/bin/python3 -c \"import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "print('bad:', z.testzip())\n"
        "for i in z.infolist(): print(i.filename, i.file_size, i.compress_type, i.flag_bits & 0x800)\" '" +
        zip + "'";
    std::string out;
    // If the pipe cannot be opened the output stays empty, so the comparison below fails instead
    // of crashing.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FolderZip, PacksFilesAndSubfoldersRelativeToTheFolder)
{
    TempHome home;
    const fs::path folder = fs::path(home.Path()) / "Cert_20261213221500";
    fs::create_directories(folder / "sub");
    WriteFile(folder / "ASSOCIATECERT_IMPORT_TEMPLATE.csv", "a,b,1\n");
    WriteFile(folder / "\xE5\x95\x86\xE6\x88\xB7.cer", std::string(5000, 'x'));  // 商户.cer
    WriteFile(folder / "sub" / "inner.pem", "pem");

    // The trailing slash is ignored: the archive sits beside the folder, named after it with .zip
    // appended.
    const std::string zip = ZipPathForFolder(folder.string() + "/");
    EXPECT_EQ(zip, folder.string() + ".zip");
    std::string error;
    ASSERT_TRUE(ZipFolder(folder.string(), zip, error)) << error;
    // Names come in byte order, which puts the non-ASCII name last; every entry uses method 8
    // (deflate), has flag 0x800 (2048) set, and the subfolder gets its own zero-size entry.
    EXPECT_EQ(ListWithPython(zip),
              "bad: None\n"
              "ASSOCIATECERT_IMPORT_TEMPLATE.csv 6 8 2048\n"
              "sub/ 0 8 2048\n"
              "sub/inner.pem 3 8 2048\n"
              "\xE5\x95\x86\xE6\x88\xB7.cer 5000 8 2048\n");
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.pem"));  // the folder is left alone
}

TEST(FolderZip, FailureLeavesNoArchive)
{
    TempHome home;
    std::string error;
    EXPECT_FALSE(ZipFolder(home.File("missing"), home.File("missing.zip"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(home.File("missing.zip")));

    fs::create_directories(home.File("certs"));
    // The target's parent directories do not exist, and ZipFolder must fail without creating them.
    EXPECT_FALSE(ZipFolder(home.File("certs"), home.File("no/such/dir/certs.zip"), error));
    EXPECT_FALSE(fs::exists(home.File("no")));
}

} // namespace
