/*
 * Builds the request bytes the tests send to SimTerminal and drives the terminal through the test
 * fixture. Free helpers make file content and frames: SHA-1 and zlib for downloads, little-endian
 * sizes and offsets in the 0xF4 start and 0xF5 block requests, NUL-ended paths, and a parser for
 * 0xF2 listing frames. The fixture gives each test its own temporary directory and routes every
 * request through Send, which checks that the decoded reply can be dumped. Answer, Download and
 * List are built on Send.
 */
#include "simterminaltest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <random>

Bytes Sha1(const Bytes& data)
{
    // The buffer is sized for the largest digest, then trimmed to the length EVP reports: 20 bytes
    // for SHA-1.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    digest.resize(length);
    return digest;
}

std::string HexOf(const Bytes& data)
{
    std::string hex;
    char pair[3];
    for (uint8_t b : data) {
        // A pair holds two hex digits plus the NUL, so no byte is cut short: 0x0A becomes "0a".
        snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

Bytes Compress(const Bytes& data)
{
    // compressBound gives the worst-case size, so compress2 always has room. It then rewrites
    // length to the real size, and the output is shrunk to that size.
    uLongf length = compressBound(data.size());
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), data.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(length);
    return out;
}

Bytes TextContent(size_t size)
{
    Bytes out(size);
    const std::string line = "terminal application data line ";
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(line[i % line.size()] + (i / 997) % 3);
    return out;
}

Bytes NoiseContent(size_t size, uint32_t seed)
{
    // A fixed seed gives the same bytes on every run, and the result hardly compresses.
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

static void AppendLe32(Bytes& out, uint32_t value)
{
    // Least significant byte first: 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes BeginFileRequest(uint8_t kind, const std::string& name, uint32_t size, const Bytes& sha1)
{
    // Layout: F4, kind, name, NUL, size as LE32, then the SHA-1 digest of the whole content.
    Bytes request = {0xF4, kind};
    request.insert(request.end(), name.begin(), name.end());
    request.push_back(0);
    AppendLe32(request, size);
    request.insert(request.end(), sha1.begin(), sha1.end());
    return request;
}

Bytes BlockRequest(uint32_t offset, const Bytes& data, bool compress)
{
    // Layout: F5, 01, compression flag, LE32 offset, payload. The offset counts uncompressed
    // content, and each block is compressed on its own.
    Bytes request = {0xF5, 0x01, static_cast<uint8_t>(compress ? 1 : 0)};
    AppendLe32(request, offset);
    const Bytes payload = compress ? Compress(data) : data;
    request.insert(request.end(), payload.begin(), payload.end());
    return request;
}

Bytes PathRequest(uint8_t code, const std::string& path)
{
    Bytes request = {code};
    request.insert(request.end(), path.begin(), path.end());
    request.push_back(0);
    return request;
}

std::vector<ENTRY> ParseListingFrame(const Bytes& frame)
{
    std::vector<ENTRY> entries;
    EXPECT_GE(frame.size(), 2u);
    if (frame.size() < 2)
        return entries;
    EXPECT_EQ(frame[0], 0xF2);
    size_t pos = 2;
    // Each entry is a type byte, a name and a NUL. Needing two bytes left keeps a lone trailing
    // byte from being read as an entry. For example, F2 00 08 'a' 00 yields {8, "a"} and ends with
    // pos equal to the size.
    while (pos + 1 < frame.size()) {
        const uint8_t type = frame[pos++];
        size_t end = pos;
        while (end < frame.size() && frame[end] != 0)
            ++end;
        EXPECT_LT(end, frame.size()) << "entry name without NUL";
        entries.push_back({type, std::string(frame.begin() + pos, frame.begin() + end)});
        pos = end + 1;
    }
    // A stray trailing byte leaves pos one short of the frame size, and this check then fails.
    EXPECT_EQ(pos, frame.size());
    return entries;
}

void SimTerminalTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "simterminal-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string itself, so pattern holds the created
    // directory's name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    tempDir = pattern;
}

void SimTerminalTest::TearDown()
{
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(tempDir, ec);
}

void SimTerminalTest::Options(const std::vector<std::pair<std::string, std::string>>& options)
{
    // The first refused option stops the loop; the options after it are not applied.
    for (const auto& [name, value] : options)
        ASSERT_TRUE(terminal.AcceptOption(name, value)) << name << " " << value;
}

SIM_REPLY SimTerminalTest::Send(const Bytes& request, bool isSerial)
{
    SIM_REPLY reply = terminal.Handle(request.data(), request.size(), isSerial);
    // Everything decoded must be writable to the transcript.
    EXPECT_NO_THROW(reply.decoded.dump());
    return reply;
}

Bytes SimTerminalTest::Answer(const Bytes& request, bool isSerial)
{
    SIM_REPLY reply = Send(request, isSerial);
    EXPECT_EQ(reply.frames.size(), 1u);
    // With no frame, an empty Bytes is returned, so the caller's comparison fails visibly instead
    // of reading past the end.
    return reply.frames.empty() ? Bytes() : reply.frames.front();
}

uint8_t SimTerminalTest::Download(uint8_t kind, const std::string& name, const Bytes& content,
                                  bool compress, SIM_REPLY* lastReply)
{
    // A 20000-byte file goes as blocks at offsets 0, 8192 and 16384, the last holding 3616 bytes.
    constexpr size_t kBlock = 8192;
    SIM_REPLY reply = Send(BeginFileRequest(kind, name, uint32_t(content.size()), Sha1(content)));
    EXPECT_EQ(reply.frames.size(), 1u);
    uint8_t status = reply.frames.at(0).at(1);
    // A nonzero status from the start request or any block stops the sending. Empty content sends
    // only the start request.
    for (size_t offset = 0; status == 0 && offset < content.size(); offset += kBlock) {
        const size_t n = std::min(kBlock, content.size() - offset);
        const Bytes piece(content.begin() + offset, content.begin() + offset + n);
        reply = Send(BlockRequest(uint32_t(offset), piece, compress));
        EXPECT_EQ(reply.frames.size(), 1u);
        status = reply.frames.at(0).at(1);
    }
    if (lastReply)
        *lastReply = reply;
    return status;
}

std::vector<ENTRY> SimTerminalTest::List(const std::string& path)
{
    SIM_REPLY reply = Send(PathRequest(0xF2, path));
    std::vector<ENTRY> entries;
    for (const Bytes& frame : reply.frames) {
        // A listing may come in several frames, each with status 0 or 4. Their entries are joined
        // in frame order.
        EXPECT_TRUE(frame.at(1) == 0 || frame.at(1) == 4) << int(frame.at(1));
        for (ENTRY& e : ParseListingFrame(frame))
            entries.push_back(e);
    }
    return entries;
}
