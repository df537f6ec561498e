#pragma once
// Helpers shared by the package and task-tree tests: a private temporary directory and tool
// home per test, a user interface that records what it was asked to show, and builders of
// raw files and package bytes.
#include "package/packageui.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// TMPDIR and TDTOOL_HOME point into a fresh directory for the lifetime of the object, so the
// temporary files a test makes can be counted and are removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/pkgtest.XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "files");
        if (const char* old = std::getenv("TMPDIR"))
            oldTmp_ = old;
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        setenv("TDTOOL_HOME", (root_ / "home").c_str(), 1);
    }
    ~ScratchDir()
    {
        if (oldTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        unsetenv("TDTOOL_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Root() const { return root_; }
    fs::path Tmp() const { return root_ / "tmp"; }
    // A path for an operator's file (outside the temporary directory).
    std::string File(const std::string& name) const { return (root_ / "files" / name).string(); }

    // Files below the temporary directory whose names start with "Temp" (a package's
    // extracted files lie in a folder of their own there).
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(Tmp()))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("Temp", 0) == 0)
                found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Folders directly in the temporary directory.
    std::vector<std::string> TempFolders() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(Tmp()))
            if (entry.is_directory())
                found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    fs::path root_;
    std::string oldTmp_;
};

// Records messages; answers questions from a queue, else with the default button.
class RecordingUi : public PackageUi {
public:
    std::vector<std::string> errors, infos, questions, digests, paths;
    std::vector<bool> deleteAllApps;
    std::deque<bool> answers;

    bool AskYesNo(const std::string& question, bool noIsDefault) override
    {
        questions.push_back(question);
        if (answers.empty())
            return !noIsDefault;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowInformation(const std::string& text) override { infos.push_back(text); }
    void ShowPackageDigest(const std::string& text) override { digests.push_back(text); }
    void ShowPackagePath(const std::string& path) override { paths.push_back(path); }
    void ShowDeleteAllApps(bool value) override { deleteAllApps.push_back(value); }
    void Clear()
    {
        errors.clear();
        infos.clear();
        questions.clear();
        digests.clear();
        paths.clear();
        deleteAllApps.clear();
    }
};

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path)
{
    Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

inline Bytes Filled(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// A signed terminal file: body, then a 456-byte signature block whose last 200 bytes start
// with type, user and CID and end with the signature text.
inline Bytes SignedFile(size_t bodySize, uint8_t type, uint8_t user, uint16_t cid,
                        const char* signature = "SIG:0001")
{
    Bytes b = Filled(bodySize, 3);
    Bytes block(456, 0x5A);
    size_t info = 456 - 200;
    block[info] = type;
    block[info + 1] = user;
    block[info + 2] = static_cast<uint8_t>(cid);
    block[info + 3] = static_cast<uint8_t>(cid >> 8);
    std::copy(signature, signature + 8, block.end() - 8);
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

// The first 18 bytes of an ELF file (magic byte given) with bytes 16 and 17 as given.
inline Bytes ElfFile(uint8_t magic0, uint8_t type16, uint8_t type17, size_t size = 64)
{
    Bytes b = Filled(size, 9);
    b[0] = magic0;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[16] = type16;
    b[17] = type17;
    return b;
}

inline Bytes LogoFile()
{
    Bytes b = {'T', 'D', 'L', 'V', 2, 0, 0, 0};
    Bytes rest = Filled(40, 1);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Raw package bytes, sealed by the test itself: magic, header, body; the digest covers the
// file with the Digest field zeroed and, for versions other than 0, the two Version bytes.
struct RawPackage {
    uint16_t version = 0;
    uint8_t flags = 0;
    Bytes body;
    int64_t totalSizeDelta = 0;  // to write a TotalSize that disagrees

    Bytes Build() const
    {
        Bytes file(79, 0);
        std::copy_n("TORVIN_DOWNLOAD_PACKAGE", 23, file.begin());
        file.insert(file.end(), body.begin(), body.end());
        uint32_t total = static_cast<uint32_t>(static_cast<int64_t>(file.size()) + totalSizeDelta);
        for (int i = 0; i < 4; ++i)
            file[23 + i] = static_cast<uint8_t>(total >> (8 * i));
        file[27] = flags;
        file[29] = static_cast<uint8_t>(version >> 8);
        file[30] = static_cast<uint8_t>(version);
        Bytes digest = PackageDigest(file);
        std::copy(digest.begin(), digest.end(), file.begin() + 47);
        return file;
    }

    // The digest as the format defines it, computed without the product's code.
    static Bytes PackageDigest(Bytes file)
    {
        if (file.size() < 79)
            return {};
        std::fill(file.begin() + 47, file.begin() + 79, 0);
        if (file[29] != 0 || file[30] != 0) {
            file.push_back(file[29]);
            file.push_back(file[30]);
        }
        Bytes digest(32);
        SHA256(file.data(), file.size(), digest.data());
        return digest;
    }
};

// Body builders.
inline void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutName(Bytes& b, const std::string& name)
{
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
}
inline void PutPlain(Bytes& b, const std::string& name, const Bytes& data)
{
    PutName(b, name);
    PutU32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}
inline void PutEmpty(Bytes& b)
{
    PutPlain(b, "", {});
}

inline std::string Hex(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

}  // namespace testkit
