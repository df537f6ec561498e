// Settings and key-file faults: InitData reports them, and every operation then returns the
// same text without sending anything.
#include "mes_fixture.h"

#include "common/toolhome.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Runs every operation that talks to the MES and returns their texts.
std::vector<std::string> AllOperations(CMesCheck& client)
{
    // Only the four returned texts are compared; orderId and entries exist because the signatures
    // need them and are never read.
    std::string orderId, entries;
    // 6 is exactly the length of "SN=S01", so the whole text is passed.
    return {client.DataCheck({{"sn", "S01"}}, orderId), client.PosData("SN=S01", 6, "fileDown"),
            client.GetData("S01", entries), client.UploadPCBA("PN-1", "x")};
}

} // namespace

// Each case writes its own faulty settings or key file and expects InitData's text back from every
// operation; one server serves all cases, and its request count is checked only after the loop.
TEST_F(MesTest, InitFaultsBlockEveryOperationWithoutTraffic)
{
    struct Case {
        const char* name;
        std::function<void(MesTest&)> arrange;  // runs after the settings were written
        std::string expected;                   // {home}, {port} are filled in
        // Set for the key-load failures, whose messages go on after "code[" with text the test
        // does not fix, so only the start is compared.
        bool prefix = false;
    };
    // The paths keep the {home} placeholder; it is replaced only in the per-case copy of expected,
    // after these strings have been joined into it.
    const std::string publicKey = "{home}/rsa_public/rsa_public_F01.pkcs8";
    const std::string privateKey = "{home}/rsa_private/rsa_private_F01.pem";
    // settings(lines) makes an arrange step that writes exactly these lines as the settings file;
    // "Factory=F02" then sends the client looking for F02 key files, which never exist.
    auto settings = [](const std::string& lines) {
        return [lines](MesTest& t) { t.WriteSettings(lines); };
    };
    // garbage(relative) keeps valid server settings but overwrites one key file with a PEM header
    // and non-base64 text, so the file exists yet cannot be loaded.
    auto garbage = [](const std::string& relative) {
        return [relative](MesTest& t) {
            t.WriteServerSettings();
            std::ofstream(ToolHomeFile(relative)) << "-----BEGIN PUBLIC KEY-----\nnot base64\n";
        };
    };
    const std::vector<Case> cases = {
        {"no settings file", [](MesTest&) { fs::remove(SettingsFilePath()); },
         "Not config Factory in MES"},
        {"Factory empty", settings("Factory=\nAddress=127.0.0.1\nPort=1\n"),
         "Not config Factory in MES"},
        {"Address empty", settings("Factory=F01\nAddress=\nPort=8123\n"),
         "Not config Address[] or port[8123] in MES"},
        {"Port empty", settings("Factory=F01\nPort=\n"),
         "Not config Address[127.0.0.1] or port[] in MES"},
        {"verification key missing",
         [](MesTest& t) {
             t.WriteServerSettings();
             // Deletes the copy made fresh at the top of the loop, after the valid settings are
             // written.
             fs::remove(ToolHomeFile("rsa_public/rsa_public_F01.pkcs8"));
         },
         "File does not exist, path[" + publicKey + "]"},
        {"verification key malformed", garbage("rsa_public/rsa_public_F01.pkcs8"),
         "Failed to ssl_rsa_public_load_from_file(" + publicKey + ")\r\nerror: code[", true},
        {"verification key of another factory only",
         settings("Factory=F02\nAddress=127.0.0.1\nPort=1\n"),
         "File does not exist, path[{home}/rsa_public/rsa_public_F02.pkcs8]"},
        {"signing key missing",
         [](MesTest& t) {
             t.WriteServerSettings();
             fs::remove(ToolHomeFile("rsa_private/rsa_private_F01.pem"));
         },
         "File does not exist, path[" + privateKey + "]"},
        {"signing key malformed", garbage("rsa_private/rsa_private_F01.pem"),
         "Failed to ssl_rsa_private_load_from_file(" + privateKey + ")\r\nerror: code[", true},
        {"signing key named in the settings is missing",
         settings("Factory=F01\nAddress=127.0.0.1\nPort=1\nPrivateKeyFile=keys/tool.pem\n"),
         "File does not exist, path[{home}/keys/tool.pem]"},
        {"signing key file holds a public key",
         [](MesTest& t) {
             t.WriteServerSettings();
             // A valid public-key PEM in the private-key slot: the file exists, but loading it as
             // a private key must fail like the garbage case.
             fs::copy_file(TestKeys().toolPublic, ToolHomeFile("rsa_private/rsa_private_F01.pem"),
                           fs::copy_options::overwrite_existing);
         },
         "Failed to ssl_rsa_private_load_from_file(" + privateKey + ")\r\nerror: code[", true},
    };
    // Started once; no Configure between cases, so the final count covers every case.
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first {home} is replaced (6 is its length); no expected text here holds more
        // than one.
        std::string expected = c.expected;
        if (size_t at = expected.find("{home}"); at != std::string::npos)
            expected.replace(at, 6, home_);
        // Fresh key files for every case.
        fs::copy_file(TestKeys().serverPublic, home_ + "/rsa_public/rsa_public_F01.pkcs8",
                      fs::copy_options::overwrite_existing);
        // Both key files are restored before arrange, so a case that deletes or corrupts one
        // cannot leak into the next.
        fs::copy_file(TestKeys().toolPrivate, home_ + "/rsa_private/rsa_private_F01.pem",
                      fs::copy_options::overwrite_existing);
        // Runs after the fresh copies, so it can remove or overwrite them.
        c.arrange(*this);
        // A new client per case, so no earlier InitData result carries over.
        CMesCheck client;
        const std::string error = client.InitData();
        if (c.prefix)
            EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        else
            EXPECT_EQ(error, expected);
        // Every operation must return InitData's text unchanged, error code included.
        for (const std::string& text : AllOperations(client))
            EXPECT_EQ(text, error);
    }
    // Zero across all cases: no fault let any operation reach the server.
    EXPECT_EQ(server_->Requests().size(), 0u);
}

// Two refusal paths: a client that never ran InitData, and input rejected before a request is
// built.
TEST_F(MesTest, NothingIsSentBeforeInitDataOrForMissingInput)
{
    StartServer();
    CMesCheck fresh;
    for (const std::string& text : AllOperations(fresh))
        EXPECT_EQ(text, "Not call InitData()");

    // The zero count at the end expects ReadyClient itself to send nothing.
    auto client = ReadyClient();
    std::string orderId;
    EXPECT_EQ(client->UploadPCBA("", "KEY:PASS"), "ProcessNo is empty.");
    // An empty sn is refused even though posSn is present.
    EXPECT_EQ(client->DataCheck({{"posSn", "P01"}, {"sn", ""}}, orderId),
              "Failed to DataCheck(), errCause: NULL param sn");
    EXPECT_EQ(server_->Requests().size(), 0u);
}

// InitData may be called again on the same client; each call reads the current settings, so a
// failed first call leaves no lasting effect.
TEST_F(MesTest, InitDataAgainRecoversAndFollowsTheSettings)
{
    StartServer();
    WriteSettings("Factory=\n");
    CMesCheck client;
    EXPECT_EQ(client.InitData(), "Not config Factory in MES");

    // The signing key may live anywhere the settings name; an absolute path is taken as is.
    WriteSettings("Factory=F01\nAddress=127.0.0.1\nPort=" + std::to_string(server_->Port()) +
                  "\nPrivateKeyFile=" + TestKeys().toolPrivate + "\n");
    // With the default key gone, success can only come from the file PrivateKeyFile names.
    fs::remove(home_ + "/rsa_private/rsa_private_F01.pem");
    EXPECT_EQ(client.InitData(), "");
    EXPECT_EQ(client.UploadPCBA("PN-1", "x"), "");

    // An explicit settings file: its own directory holds the key files.
    const std::string other = home_ + "/station";
    fs::create_directories(other + "/rsa_public");
    fs::create_directories(other + "/rsa_private");
    fs::copy_file(TestKeys().serverPublic, other + "/rsa_public/rsa_public_F07.pkcs8");
    fs::copy_file(TestKeys().toolPrivate, other + "/rsa_private/rsa_private_F07.pem");
    // Section and key names differ in case ([mes], factory, ADDRESS, port); InitData must still
    // find them.
    std::ofstream(other + "/station.ini")
        << "[mes]\nfactory=F07\nADDRESS=127.0.0.1\nport=" << server_->Port() << "\n";
    EXPECT_EQ(client.InitData(other + "/station.ini"), "");
    EXPECT_EQ(client.UploadPCBA("PN-2", "x"), "");
    auto requests = server_->Requests();
    // Each upload makes two requests, getToken then uploadPCBA, so both uploads give four.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests)
        EXPECT_TRUE(r["verified"]) << r.dump();
    // requests[3] is the second upload; its sign string must begin with F07, the factory from
    // station.ini.
    EXPECT_EQ(requests[3]["signString"].get<std::string>().rfind("customerId=F07&", 0), 0u);
}
