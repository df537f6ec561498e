// RSA keys, signatures and their Base64 form for the MES exchange, with keys made per run.
#include "mes/mesbase64.h"
#include "mes/mesrsa.h"
#include "mes/opensslerror.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Key files written once per test program: two RSA pairs, an EC key, an encrypted key.
class KeyFiles : public ::testing::Test {
protected:
    // This runs once before the suite's first test, so every key used is generated fresh for the
    // run. mkdtemp replaces the XXXXXX in place, leaving the created directory's name in pattern.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/tdmesrsa.XXXXXX";
        // ASSERT in a void helper only returns from it; the tests that follow would then fail on
        // the missing files.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        WriteRsaPair("a", false);
        WriteRsaPair("b", true);
        // An EC key is written in both public and private form so that both loaders can be shown
        // refusing a valid key of the wrong type.
        MesRsaKey ec(EVP_EC_gen("P-256"));
        ASSERT_TRUE(ec);
        WritePem(Path("ec_public.pem"), [&](BIO* b) { return PEM_write_bio_PUBKEY(b, ec.get()); });
        WritePem(Path("ec_private.pem"), [&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        // A PEM header with an invalid body and no END line, used for the parse-failure cases.
        std::ofstream(Path("garbage.pem")) << "-----BEGIN PUBLIC KEY-----\n@@@@\n";
    }
    // remove_all deletes the directory and every key file written into it.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string Path(const std::string& name) { return dir_ + "/" + name; }

    // write receives the open BIO and must return 1, OpenSSL's success value. The BIO is freed
    // either way, which closes the file.
    template <typename Write> static void WritePem(const std::string& path, Write write)
    {
        BIO* bio = BIO_new_file(path.c_str(), "w");
        ASSERT_NE(bio, nullptr);
        EXPECT_EQ(write(bio), 1);
        BIO_free(bio);
    }

    // <name>_public.pem, <name>_private.pem (PKCS #8), <name>_rsa.pem (PKCS #1) and, when
    // asked, <name>_encrypted.pem (pass phrase "secret").
    static void WriteRsaPair(const std::string& name, bool encrypted)
    {
        // A 2048-bit modulus gives 256-byte signatures, which the 344-character length check
        // depends on.
        MesRsaKey key(EVP_RSA_gen(2048));
        ASSERT_TRUE(key);
        WritePem(Path(name + "_public.pem"),
                 [&](BIO* b) { return PEM_write_bio_PUBKEY(b, key.get()); });
        WritePem(Path(name + "_private.pem"), [&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        // The traditional writer produces the PKCS #1 form, the second private-key layout the
        // loader has to accept.
        WritePem(Path(name + "_rsa.pem"), [&](BIO* b) {
            return PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr,
                                                        nullptr);
        });
        if (encrypted)
            WritePem(Path(name + "_encrypted.pem"), [&](BIO* b) {
                char pass[] = "secret";
                // 6 is the length of "secret" without its NUL; AES-128-CBC encrypts the PKCS #8
                // body.
                return PEM_write_bio_PKCS8PrivateKey(b, key.get(), EVP_aes_128_cbc(), pass, 6,
                                                     nullptr, nullptr);
            });
    }

    // Both helpers report a load failure through EXPECT but still return the key, possibly empty,
    // so the calling test keeps running.
    static MesRsaKey Public(const std::string& name)
    {
        MesRsaKey key;
        EXPECT_EQ(LoadMesPublicKey(Path(name + "_public.pem"), key), "");
        return key;
    }
    static MesRsaKey Private(const std::string& name)
    {
        MesRsaKey key;
        EXPECT_EQ(LoadMesPrivateKey(Path(name + "_private.pem"), key), "");
        return key;
    }

    static std::string dir_;
};

// The static member needs one definition outside the class.
std::string KeyFiles::dir_;

// Cuts text into 64-character pieces, each followed by CRLF, the last one too. A 344-character
// signature becomes five full lines and one of 24.
std::string WithLineBreaks(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += 64)
        out += text.substr(i, 64) + "\r\n";
    return out;
}

} // namespace

TEST_F(KeyFiles, SignaturesVerifyOnlyWithTheMatchingKeyAndText)
{
    const std::string text = "customerId=F01&token=T01";
    std::string signature;
    ASSERT_EQ(MesSign(Private("a").get(), text, signature), "");
    // 256 bytes make 86 three-byte groups (the last one padded), and each group gives 4
    // characters: 86 × 4 = 344.
    EXPECT_EQ(signature.size(), 344u);  // 256 bytes in Base64
    // MesSign produces the signature as a single unbroken line.
    EXPECT_EQ(signature.find_first_of("\r\n"), std::string::npos);

    EXPECT_EQ(MesVerify(Public("a").get(), text, signature), "");
    EXPECT_EQ(MesVerify(Public("a").get(), text, WithLineBreaks(signature)), "");
    const std::string refused = "Failed to ssl_rsa_verify()\r\n";
    // rfind(prefix, 0) == 0 is a starts-with test. The OpenSSL detail after the prefix varies, so
    // it is not compared.
    EXPECT_EQ(MesVerify(Public("a").get(), text + "x", signature).rfind(refused, 0), 0u);
    EXPECT_EQ(MesVerify(Public("b").get(), text, signature).rfind(refused, 0), 0u);
    std::string flipped = signature;
    // The ternary guarantees that character 10 really changes, which alters the decoded signature
    // bytes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(MesVerify(Public("a").get(), text, flipped).rfind(refused, 0), 0u);
    // A space is not Base64, so decoding fails before the key is ever used.
    EXPECT_EQ(MesVerify(Public("a").get(), text, "a b"), "Failed to base64 decode sign");

    // The PKCS #1 form of the same private key signs alike (PKCS #1 v1.5 is deterministic).
    MesRsaKey traditional;
    ASSERT_EQ(LoadMesPrivateKey(Path("a_rsa.pem"), traditional), "");
    std::string again;
    ASSERT_EQ(MesSign(traditional.get(), text, again), "");
    // Byte-equal to the signature made with the PKCS #8 form of key "a".
    EXPECT_EQ(again, signature);
}

TEST_F(KeyFiles, KeyFileFaults)
{
    struct Case {
        const char* file;
        bool asPublic;
        std::string expectedStart;  // {path} is the file's full path
    };
    const std::vector<Case> cases = {
        {"missing.pem", true, "File does not exist, path[{path}]"},
        {"missing.pem", false, "File does not exist, path[{path}]"},
        {"garbage.pem", true, "Failed to ssl_rsa_public_load_from_file({path})\r\nerror: code["},
        {"garbage.pem", false, "Failed to ssl_rsa_private_load_from_file({path})\r\nerror: code["},
        {"a_private.pem", true, "Failed to ssl_rsa_public_load_from_file({path})\r\nerror: code["},
        {"a_public.pem", false, "Failed to ssl_rsa_private_load_from_file({path})\r\nerror: code["},
        {"ec_public.pem", true, "Failed to ssl_rsa_public_load_from_file({path})\r\nnot an RSA key"},
        {"ec_private.pem", false,
         "Failed to ssl_rsa_private_load_from_file({path})\r\nnot an RSA key"},
        // No pass phrase is asked for: an encrypted key simply fails.
        {"b_encrypted.pem", false,
         "Failed to ssl_rsa_private_load_from_file({path})\r\nerror: code["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.asPublic ? " as public" : " as private"));
        std::string expected = c.expectedStart;
        // 6 is the length of the "{path}" marker being replaced.
        expected.replace(expected.find("{path}"), 6, Path(c.file));
        // The key starts out filled, so the check that follows shows a failed load empties it
        // rather than keeping the old key.
        MesRsaKey key(EVP_RSA_gen(1024));  // a key already held is dropped on failure
        const std::string error = c.asPublic ? LoadMesPublicKey(Path(c.file), key)
                                             : LoadMesPrivateKey(Path(c.file), key);
        // Only the prefix is compared, because OpenSSL's error code and text follow it.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        EXPECT_FALSE(key);
        // A failed load must leave OpenSSL's error queue empty so that later calls do not report
        // stale errors.
        EXPECT_EQ(ERR_peek_error(), 0u) << "error queue left behind";
    }
}

TEST(OpenSslErrorText, DescribesAndDrainsTheQueue)
{
    // Starting from an empty queue means only the two entries raised next are described.
    ERR_clear_error();
    ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "detail %d", 5);
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    const std::string text = OpenSslErrorText();
    // There is one line per entry, in the order raised, joined by \n with no trailing newline.
    // data[...] appears only on the entry that was raised with data.
    const std::regex format(R"(error: code\[\d+\], file\[[^\]]+:\d+\], data\[detail 5\]\n)"
                            R"(error: code\[\d+\], file\[[^\]]+:\d+\])");
    EXPECT_TRUE(std::regex_match(text, format)) << text;
    // The first call already drained the queue.
    EXPECT_EQ(OpenSslErrorText(), "");

    const std::string longData(1000, 'd');
    for (int i = 0; i < 10; ++i)
        ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "%s", longData.c_str());
    // Ten entries with 1000 data bytes each exceed the limit, so the text is cut to exactly
    // kOpenSslErrorTextLimit.
    EXPECT_EQ(OpenSslErrorText().size(), kOpenSslErrorTextLimit);
}

TEST(MesBase64, SignatureDecoding)
{
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    // CR and LF are skipped anywhere. Other whitespace, '-', a length that is not a multiple of 4,
    // a third '=' or data after padding each fail. 664 'A's are 498 bytes, so "AA==" makes 499 and
    // "AAA=" 500; 668 'A's would make 501 and are refused.
    const std::vector<Case> cases = {
        {"QUJD", true, "ABC"},
        {"QUI=", true, "AB"},
        {"QQ==", true, "A"},
        {"QU\r\nJD\n", true, "ABC"},
        {"QU JD", false, ""},
        {"QUJD\t", false, ""},
        {"QU-D", false, ""},
        {"QUJ", false, ""},
        {"Q===", false, ""},
        {"QQ==QUJD", false, ""},
        {std::string(664, 'A') + "AA==", true, std::string(499, '\0')},
        {std::string(664, 'A') + "AAA=", true, std::string(500, '\0')},
        {std::string(668, 'A'), false, ""},  // 501 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 16));
        std::vector<unsigned char> out;
        EXPECT_EQ(MesBase64DecodeSignature(c.text, out), c.ok);
        // The output is compared only on success; after a failure its contents are not checked.
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
        }
    }
    // The explicit length 7 keeps the leading NUL. 0xfe and 0xff exercise the '+' and '/'
    // characters.
    const std::string all("\x00\x01\xfe\xff" "abc", 7);
    const std::string encoded = MesBase64Encode(reinterpret_cast<const unsigned char*>(all.data()),
                                                all.size());
    // 7 bytes are two full groups plus one byte left over, hence the "==" padding.
    EXPECT_EQ(encoded, "AAH+/2FiYw==");
}
