/*
 * Gives each MES test a fresh temporary home, exported as TDTOOL_HOME, that holds the Factory F01
 * key files copied from the shared test keys and an [MES] settings file. A test calls StartServer
 * or WriteSettings before ReadyClient, because InitData reads the settings at that point. TearDown
 * stops the server before it removes the home.
 */
#include "mes_fixture.h"

#include "common/toolhome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

void MesTest::SetUp()
{
    // mkdtemp replaces the X's in place, so pattern then holds the directory it created.
    char pattern[] = "/tmp/tdmeshome.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("TDTOOL_HOME", home_.c_str(), 1);
    const MesTestKeys& keys = TestKeys();
    ASSERT_FALSE(keys.toolPrivate.empty()) << "openssl could not make the test keys";
    fs::create_directories(home_ + "/rsa_public");
    fs::create_directories(home_ + "/rsa_private");
    fs::copy_file(keys.serverPublic, home_ + "/rsa_public/rsa_public_F01.pkcs8");
    fs::copy_file(keys.toolPrivate, home_ + "/rsa_private/rsa_private_F01.pem");
}

void MesTest::TearDown()
{
    server_.reset();
    unsetenv("TDTOOL_HOME");
    fs::remove_all(home_);
}

void MesTest::StartServer(const std::vector<std::string>& args)
{
    server_ = std::make_unique<MesServerProcess>(args);
    ASSERT_TRUE(server_->Started()) << server_->Error();
    WriteServerSettings();
}

void MesTest::WriteSettings(const std::string& mesLines)
{
    std::ofstream(SettingsFilePath()) << "[MES]\n" << mesLines;
}

void MesTest::WriteServerSettings()
{
    // Without a running server the settings get port 1.
    WriteSettings("Factory=F01\nAddress=127.0.0.1\nPort=" +
                  std::to_string(server_ ? server_->Port() : 1) + "\n");
}

std::unique_ptr<CMesCheck> MesTest::ReadyClient()
{
    auto client = std::make_unique<CMesCheck>();
    EXPECT_EQ(client->InitData(), "");
    return client;
}

long ElapsedMsInError(const std::string& error)
{
    std::smatch match;
    // ", timeout:250ms, Error: " yields 250.
    static const std::regex pattern(", timeout:([0-9]+)ms, Error: ");
    if (!std::regex_search(error, match, pattern))
        return -1;
    return std::stol(match[1]);
}
