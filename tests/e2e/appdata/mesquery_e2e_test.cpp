// The read-configuration page's database mode against the MES test server, and the same
// query from the command line.
#include "../mes/mes_fixture.h"

#include "appdata/mesconfigquery.h"
#include "common/strings.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Records each label request in order, and answers probes and prints separately; both answers
// start at 1, which the tests treat as success.
class CountingLabels : public PortRowsHost {
public:
    int PrintLabel(int kind, const std::string& block) override
    {
        kinds.push_back(kind);
        blocks.push_back(block);
        return kind == kLabelProbe ? probeAnswer : printAnswer;
    }
    int probeAnswer = 1;
    int printAnswer = 1;
    std::vector<int> kinds;
    std::vector<std::string> blocks;
};

class MesQueryTest : public MesTest {
protected:
    void SetUp() override
    {
        MesTest::SetUp();
        // The language is reset before each test, so LoadStr returns the same texts whichever test
        // ran first.
        ResetLanguage();
    }
};

TEST_F(MesQueryTest, ConfigurationComesFromTheMesAndIsPrinted)
{
    StartServer();
    // The server's F-prefixed fields come back as entries without the prefix: FSN becomes SN,
    // FTYPE becomes TYPE, FWMAC becomes WMAC.
    ASSERT_TRUE(server_->Configure({}, R"({"FSN":"S77","FTYPE":"M1","FWMAC":"AA-BB"})"));
    auto mes = ReadyClient();
    CountingLabels labels;
    // With label printing asked for, the printer is probed first and then the block is printed,
    // the same block the query returns.
    MES_CONFIG_QUERY query = QueryConfigFromMes(*mes, "S77", true, labels);
    EXPECT_EQ(query.answer, 1) << query.errorText;
    EXPECT_EQ(query.statusText, LoadStr(StringId::S_DOWNLOAD_SUCCESS));
    EXPECT_EQ(query.entries, (CONFIG_ENTRIES{{"SN", "S77"}, {"TYPE", "M1"}, {"WMAC", "AA-BB"}}));
    EXPECT_EQ(labels.kinds, (std::vector<int>{kLabelProbe, kLabelPrint}));
    EXPECT_EQ(labels.blocks.back(), query.block);
    const auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    // The last request sent to the MES carries the serial number asked for.
    EXPECT_NE(requests.back().dump().find("S77"), std::string::npos);
}

TEST_F(MesQueryTest, FailuresAreReportedWithoutPrinting)
{
    StartServer();
    CountingLabels labels;
    auto mes = ReadyClient();

    // Nothing happens without a serial number.
    MES_CONFIG_QUERY query = QueryConfigFromMes(*mes, "", true, labels);
    // Each failure whose answer is checked in this test gets 6.
    EXPECT_EQ(query.answer, 6);
    EXPECT_TRUE(query.errorText.empty() && query.statusText.empty());
    EXPECT_TRUE(labels.kinds.empty());

    // When the probe fails, the query stops with the printer text before asking the MES.
    labels.probeAnswer = 0;
    query = QueryConfigFromMes(*mes, "S1", true, labels);
    EXPECT_EQ(query.errorText, LoadStr(StringId::S_RUN_LABEL_PRINTER));
    EXPECT_TRUE(server_->Requests().empty());   // the MES was not asked

    // A fresh recorder, so calls from earlier queries are not counted; the server now answers
    // getData with an error whose message contains "order closed", and only the probe happens.
    labels = CountingLabels();
    ASSERT_TRUE(server_->Configure({{"getData", "error"}}));
    query = QueryConfigFromMes(*mes, "S1", true, labels);
    EXPECT_EQ(query.answer, 6);
    EXPECT_NE(query.errorText.find("order closed"), std::string::npos) << query.errorText;
    EXPECT_EQ(labels.kinds, (std::vector<int>{kLabelProbe}));

    labels = CountingLabels();
    // The query succeeds, but when printing fails this is reported in the status text.
    labels.printAnswer = 0;
    ASSERT_TRUE(server_->Configure({}, R"({"FSN":"S1"})"));
    query = QueryConfigFromMes(*mes, "S1", true, labels);
    EXPECT_EQ(query.answer, 6);
    EXPECT_EQ(query.statusText, LoadStr(StringId::S_START_PRINT_LABLE_FAILED));
}

TEST_F(MesQueryTest, CommandLinePrintsTheMesConfiguration)
{
    StartServer();
    ASSERT_TRUE(server_->Configure({}, R"({"FSN":"S9","FHW":"WIFI 4G"})"));
    TOOL_RUN run = RunTool({"--read-config", "--mes", "S9"}, home_, home_, 30000);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // Lines may come before the JSON, so the object is cut from the first '{' to the end of that
    // line.
    const size_t brace = run.output.find('{');
    ASSERT_NE(brace, std::string::npos) << run.output;
    const nlohmann::json config = nlohmann::json::parse(run.output.substr(brace, run.output.find('\n', brace) - brace));
    EXPECT_EQ(config.value("SN", ""), "S9");
    EXPECT_EQ(config.value("HW", ""), "WIFI 4G");

    // An MES error makes the command exit 1 and print the server's message.
    ASSERT_TRUE(server_->Configure({{"getData", "error"}}));
    run = RunTool({"--read-config", "--mes", "S9"}, home_, home_, 30000);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.output.find("order closed"), std::string::npos) << run.output;
}

} // namespace
