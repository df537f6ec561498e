#pragma once
// Fixture for MES client tests: a fresh tool home (TDTOOL_HOME) holding the settings file and
// the key files for Factory F01, and an MES server started per test.
#include "mes_server.h"

#include "mes/mescheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class MesTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Starts the server with extra options and points section MES of the settings at it.
    void StartServer(const std::vector<std::string>& args = {});
    // Writes [MES] with the given lines (for instance "Factory=F01"), replacing the file.
    void WriteSettings(const std::string& mesLines);
    // Settings for Factory F01 and the running server.
    void WriteServerSettings();
    // A CMesCheck initialised from the settings file; fails the test when InitData fails.
    std::unique_ptr<CMesCheck> ReadyClient();

protected:
    std::string home_;
    std::unique_ptr<MesServerProcess> server_;
};

// The text that curl_easy_perform failures report for the elapsed time, in ms; -1 when absent.
long ElapsedMsInError(const std::string& error);
