/*
 * Gives the download tests a temporary directory that is removed, with everything in it, when the
 * object is destroyed. It also provides helpers to make file contents (seeded random bytes or
 * numbered text lines), to read a file back, and to give its SHA-1 as lowercase hex.
 */
#pragma once
// Files for the download tests, in a temporary directory removed with the object.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class TestFiles {
public:
    TestFiles()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's own
        // writable buffer. If it fails, dir_ stays empty, Path then yields "/name", and the
        // destructor removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "cmdfiles-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir_ = pattern;
    }
    ~TestFiles()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    TestFiles(const TestFiles&) = delete;
    TestFiles& operator=(const TestFiles&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // Creates the parent directories first, so names such as "sub/file.bin" can be written in
        // one call.
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream out(Path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }

private:
    std::string dir_;
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    // The same seed always gives the same bytes, so a test can rebuild the expected contents
    // instead of storing them.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

inline std::vector<uint8_t> TextBytes(size_t size)
{
    const std::string line = "key_%04u = value of the setting, repeated in every line;\n";
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    for (unsigned n = 0; bytes.size() < size; ++n) {
        // Keeps "key_", puts the number where the format placeholder was, and resumes at "=
        // value"; for n = 7 this gives "key_7= value of the setting, repeated in every line;\n".
        // The number wraps after 9999.
        const std::string text = line.substr(0, 4) + std::to_string(n % 10000) + line.substr(9);
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    // Cuts back to exactly size bytes, which may end the data partway through a line.
    bytes.resize(size);
    return bytes;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Sha1Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // For SHA-1, size comes back as 20, so the loop below writes 40 hex digits.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        // The high nibble is written first: a byte 0x3c becomes "3c".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}
