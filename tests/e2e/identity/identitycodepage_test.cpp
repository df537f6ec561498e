// Identity texts in the code page, against the simulated terminal: a customer list written on
// a Chinese system reaches the terminal as the same bytes, a Chinese model name is written in
// GB18030 and read back as text, and the daily CSV log opens in Python as GB18030. The bytes
// are typed here from the GB18030 table: "客户甲" BF CD BB A7 BC D7, "型" D0 CD.
#include "common/strings.h"
#include "common/timeutil.h"
#include "common/textutil.h"
#include "identity/identityjob.h"
#include "identity/sidelists.h"
#include "support/pcsc_rig.h"
#include "support/standin_authority.h"
#include "support/tdsim_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

class SilentStatus : public IdentityStatus {
public:
    void Status(const std::string&) override {}
    void Log(const std::string&) override {}
};

nlohmann::json IdentityBlock(const TdsimProcess& sim)
{
    for (const auto& frame : sim.Frames())
        if (frame["command"] == "0xFC")
            return frame["decoded"];
    return nlohmann::json();
}

TEST(IdentityCodePage, GbkCustomerListReachesTheTerminalAsTheSameBytesAndTheLogIsGb18030)
{
    TempHome home;
    const std::string customers = home.File("customer.txt");
    std::ofstream(customers, std::ios::binary) << "\xBF\xCD\xBB\xA7\xBC\xD7\r\nBank\r\n";
    const std::vector<std::string> list = LoadCustomerList(customers);
    ASSERT_EQ(list, (std::vector<std::string>{"客户甲", "Bank"}));

    TdsimProcess sim({"--pty", "--cid", "4660"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    StandInAuthority card(1);
    auto job = std::make_unique<IDENTITY_JOB>();
    sim.InitLink(&job->link);
    job->request.verify = true;
    job->request.model = "K9型";
    job->request.serial = "N1234567";
    job->request.mac1 = "A1:B2:C3:D4:E5:F6";
    job->request.custom = list[0];
    SilentStatus status;
    ASSERT_TRUE(RunIdentityJob(*job, &card, status)) << job->resultText;

    const nlohmann::json block = IdentityBlock(sim);
    ASSERT_TRUE(block.contains("fieldsHex")) << block.dump();
    EXPECT_EQ(block["fieldsHex"]["custom"], "bfcdbba7bcd7");
    EXPECT_EQ(block["fieldsHex"]["model"], "4b39d0cd");
    // The read-back of the terminal's GB18030 answer matched the model as text.
    EXPECT_NE(job->request.info.find("TYPE=K9型"), std::string::npos);

    const std::tm now = LocalNow();
    const std::string csv =
        home.File(StrPrintf("%04d-%02d-%02d.log.csv", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday));
    std::ifstream in(csv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("\nK9\xD0\xCD,N1234567,"), std::string::npos) << bytes;
    const PROGRAM_RUN python = RunProgram(
        {"/usr/bin/python3", "-c",
         "import csv, sys\n"
         "rows = list(csv.reader(open(sys.argv[1], encoding='gb18030', newline='')))\n"
         "print(len(rows), len(rows[1]), rows[1][0], rows[1][1])\n",
         csv},
        {"PYTHONIOENCODING=utf-8"}, "", 20000);
    EXPECT_EQ(python.exitStatus, 0) << python.err;
    EXPECT_EQ(python.out, "2 44 K9型 N1234567\n");
}

}  // namespace
