// The certificate folder of a Q7 run: names from outside data stay inside the folder, the
// import list records each certificate, and the end of the run packs or removes the folder.
#include "barcode/q7certfolder.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes; a missing file yields an empty string, so content checks fail
// instead of throwing.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// tm_year counts from 1900 and tm_mon from zero, as std::tm requires; the folder names asserted
// below are these fields packed as year, month, day, hour, minute and second.
std::tm FixedTime()
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 8;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

TEST(Q7CertificateFolder, FilesCertificatesInsideTheDatedFolderOnly)
{
    TempHome home;
    Q7CertificateFolder folder;
    std::string error;
    // Path ends in a slash so file names can be appended directly; ZipPath is the same name plus
    // .zip, beside the folder.
    ASSERT_TRUE(folder.Create(home.Path() + "/certs", FixedTime(), error)) << error;
    EXPECT_EQ(folder.Path(), home.Path() + "/certs/Cert_20261213080509/");
    EXPECT_EQ(folder.ZipPath(), home.Path() + "/certs/Cert_20261213080509.zip");

    const std::vector<uint8_t> cert = {'C', 'E', 'R', 'T'};
    ASSERT_TRUE(folder.AddCertificate("M001", "SN1", cert, error)) << error;
    // Path parts of the merchant name are dropped, so the file lands inside the folder as
    // outside.cer, as the checks below confirm.
    ASSERT_TRUE(folder.AddCertificate("../../outside", "SN1", cert, error)) << error;
    ASSERT_TRUE(folder.AddCertificate("D:\\x\\drive", "SN1", cert, error)) << error;
    // When both the name and the serial number reduce to nothing, the certificate is refused and
    // the raw name is shown in brackets.
    EXPECT_FALSE(folder.AddCertificate("..", "..", cert, error));
    EXPECT_EQ(error, "证书文件名无效[..]");
    // Empty certificate bytes are refused and not counted, which leaves three certificates.
    EXPECT_FALSE(folder.AddCertificate("M002", "SN1", {}, error));
    EXPECT_EQ(error, "导出公钥失败！");
    EXPECT_EQ(folder.CertificateCount(), 3);

    EXPECT_EQ(ReadText(folder.Path() + "M001.cer"), "CERT");
    EXPECT_TRUE(fs::exists(folder.Path() + "outside.cer"));
    EXPECT_TRUE(fs::exists(folder.Path() + "drive.cer"));
    EXPECT_FALSE(fs::exists(home.Path() + "/outside.cer"));
    EXPECT_FALSE(fs::exists(home.Path() + "/certs/outside.cer"));

    ASSERT_TRUE(folder.Finish(false, error));  // the list is closed and flushed first
}

TEST(Q7CertificateFolder, ImportListLinesAndPacking)
{
    TempHome home;
    Q7CertificateFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Create(home.Path(), FixedTime(), error)) << error;
    const std::string dir = folder.Path();
    ASSERT_TRUE(folder.AddCertificate("M001", "SN1", {1, 2, 3}, error));
    ASSERT_TRUE(folder.AddCertificate("M,2\n", "SN2", {4}, error));
    // The spreadsheet program reads the list in GB18030: the title starts with "商户代码" as
    // C9 CC BB A7 B4 FA C2 EB.
    const std::string list = ReadText(dir + kQ7ImportListName);
    // rfind with position 0 can only match at the start, so this checks that the list begins with
    // the encoded title and a comma.
    EXPECT_EQ(list.rfind("\xC9\xCC\xBB\xA7\xB4\xFA\xC2\xEB,", 0), 0u) << list;
    // Rows are name, file name and 1, joined by newlines with none at the end; in the list the
    // comma and newline of the name become spaces, while the file name turns the comma into a
    // space and the newline into an underscore.
    EXPECT_EQ(list.substr(list.find('\n')), "\nM001,M001.cer,1\nM 2 ,M 2_.cer,1");
    // Packing removes the folder and leaves a non-empty archive in the root.
    ASSERT_TRUE(folder.Finish(true, error)) << error;
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_GT(fs::file_size(home.Path() + "/Cert_20261213080509.zip"), 0u);
}

TEST(Q7CertificateFolder, TerminalsOfOneMerchantKeepTheirOwnFiles)
{
    TempHome home;
    Q7CertificateFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Create(home.Path(), FixedTime(), error)) << error;
    const std::string dir = folder.Path();
    ASSERT_TRUE(folder.AddCertificate("M7", "SN-A", {'A'}, error)) << error;
    // M7.cer is taken, so the second terminal's file gets its serial number appended.
    ASSERT_TRUE(folder.AddCertificate("M7", "SN-B", {'B'}, error)) << error;
    // The same merchant and serial again gets a counter suffix instead of overwriting the earlier
    // file.
    ASSERT_TRUE(folder.AddCertificate("M7", "SN-B", {'C'}, error)) << error;  // the same terminal again
    // With no merchant name, the serial number alone names the file.
    ASSERT_TRUE(folder.AddCertificate("", "SN-D", {'D'}, error)) << error;    // no merchant name
    // " . " reduces to empty like a blank name, so it falls back to the serial and then to _2; the
    // list still records the raw name.
    ASSERT_TRUE(folder.AddCertificate(" . ", "SN-D", {'E'}, error)) << error;
    EXPECT_EQ(ReadText(dir + "M7.cer"), "A");
    EXPECT_EQ(ReadText(dir + "M7_SN-B.cer"), "B");
    EXPECT_EQ(ReadText(dir + "M7_SN-B_2.cer"), "C");
    EXPECT_EQ(ReadText(dir + "SN-D.cer"), "D");
    EXPECT_EQ(ReadText(dir + "SN-D_2.cer"), "E");
    // No file is ever written with an empty base name.
    EXPECT_FALSE(fs::exists(dir + ".cer"));
    // The list is in the code page (GB18030); its title typed as GB18030 bytes.
    EXPECT_EQ(ReadText(dir + kQ7ImportListName),
              "\xC9\xCC\xBB\xA7\xB4\xFA\xC2\xEB,\xD6\xA4\xCA\xE9\xCE\xC4\xBC\xFE\xC3\xFB\xB3\xC6,"
              "\xCA\xC7\xB7\xF1\xD1\xE9\xD6\xA4" "CN\xD3\xF2\xA3\xA8" "0\xA3\xBA\xD1\xE9\xD6\xA4\xA3\xAC"
              "1\xA3\xBA\xB2\xBB\xD1\xE9\xD6\xA4\xA3\xA9\nM7,M7.cer,1\nM7,M7_SN-B.cer,1\n"
              "M7,M7_SN-B_2.cer,1\n,SN-D.cer,1\n . ,SN-D_2.cer,1");
    ASSERT_TRUE(folder.Finish(false, error));
}

TEST(Q7CertificateFolder, RunWithoutCertificatesRemovesTheFolder)
{
    TempHome home;
    Q7CertificateFolder folder;
    std::string error;
    // A trailing slash on the root is accepted, and the import list exists straight after Create,
    // before any certificate is added.
    ASSERT_TRUE(folder.Create(home.Path() + "/", FixedTime(), error));
    ASSERT_TRUE(fs::exists(folder.Path() + kQ7ImportListName));
    // With no certificates, Finish removes the folder and writes no archive.
    ASSERT_TRUE(folder.Finish(false, error));
    EXPECT_FALSE(fs::exists(folder.Path()));
    EXPECT_FALSE(fs::exists(folder.ZipPath()));
}

TEST(Q7CertificateFolder, UnwritableRootFailsWithTheListPath)
{
    TempHome home;
    const std::string file = home.File("plainfile");
    std::ofstream(file) << "x";
    Q7CertificateFolder folder;
    std::string error;
    // A plain file used as the root makes the list impossible to open, and the error carries the
    // full list path that was tried.
    EXPECT_FALSE(folder.Create(file, FixedTime(), error));
    EXPECT_NE(error.find("打开文件失败"), std::string::npos) << error;
    EXPECT_NE(error.find(file + "/Cert_20261213080509/ASSOCIATECERT_IMPORT_TEMPLATE.csv"), std::string::npos)
        << error;
}

} // namespace
