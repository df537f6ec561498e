// Classification of files by content, name and desktop entry.
#include "../package/packagetestkit.h"

#include "common/uniquefd.h"
#include "package/fileclassify.h"
#include "package/tasknode.h"

#include <fcntl.h>

using namespace testkit;

namespace {

// kind, userCode and cid are compared only for cases that are not refused.
struct ClassCase {
    const char* what;
    std::string name;
    Bytes content;
    bool refused;
    int32_t kind;
    int32_t userCode;
    int32_t cid;
};

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A file of exactly 456 bytes that ends with the signature text: too short to be signed.
Bytes Unsigned456(Bytes head)
{
    // Head goes at the start and "SIG:0001" (8 bytes, no NUL) in the last 8. The byte 200 from the
    // end, offset 256, gets 0x06, the type the signed-application cases pass.
    Bytes b = Filled(456, 1);
    std::copy(head.begin(), head.end(), b.begin());
    const char* sig = "SIG:0001";
    std::copy(sig, sig + 8, b.end() - 8);
    b[456 - 200] = 0x06;
    return b;
}

std::vector<ClassCase> Cases()
{
    // The expected user codes show the rule. User byte 5 and user12 give 1000 plus the number,
    // while 0xFF and "user" without digits give 1000. User 16 is refused. Firmware and logo files
    // report 0 for userCode and cid whatever bytes they carry.
    return {
        {"signed application of user 5", "a.app", SignedFile(1, 0x06, 5, 0x1234), false, NODE_APPLICATION, 1005, 0x1234},
        {"signed library, user byte 0xFF", "l.so", SignedFile(10, 0x04, 0xFF, 9), false, NODE_LIBRARY, 1000, 9},
        {"signed firmware, SIG:0002", "fw.bin", SignedFile(10, 0x0A, 7, 5, "SIG:0002"), false, NODE_FIRMWARE_FILE, 0, 0},
        {"signed start logo", "s.img", SignedFile(10, 0x0D, 0, 0), false, NODE_START_LOGO, 0, 0},
        {"signed, unknown type", "u.bin", SignedFile(10, 0x07, 0, 0), true, 0, 0, 0},
        {"signed application, user 16", "a.app", SignedFile(10, 0x06, 16, 0), true, 0, 0, 0},
        {"SIG:0003 is not a signature", "a.app", SignedFile(10, 0x06, 1, 0, "SIG:0003"), false, NODE_OTHER_FILE, 0, 0},
        {"456 bytes ending SIG:0001 are not signed", "a.dat", Unsigned456({}), false, NODE_OTHER_FILE, 0, 0},
        {"456 bytes go on to the ELF check", "a.app", Unsigned456(ElfFile(0x7F, 2, 0, 18)), false, NODE_APPLICATION, 0, 0},
        {"ELF executable, little-endian", "run", ElfFile(0x7F, 2, 0), false, NODE_APPLICATION, 0, 0},
        {"ELF shared object, little-endian", "x.so", ElfFile(0x7F, 3, 0), false, NODE_LIBRARY, 0, 0},
        {"ELF relocatable is refused", "x.o", ElfFile(0x7F, 1, 0), true, 0, 0, 0},
        {"ELF big-endian executable", "run", ElfFile(0x0E, 0, 2), false, NODE_APPLICATION, 0, 0},
        {"ELF big-endian shared object", "x.so", ElfFile(0x0E, 0, 3), false, NODE_LIBRARY, 0, 0},
        {"ELF big-endian with little-endian type", "x.so", ElfFile(0x0E, 2, 0), true, 0, 0, 0},
        {"file shorter than 18 bytes", "short.app", {0x7F, 'E', 'L', 'F'}, false, NODE_OTHER_FILE, 0, 0},
        {"x.HwCfg whatever its content", "x.HwCfg", ElfFile(0x7F, 2, 0), false, NODE_CONFIG_FILE, 0, 0},
        {"TDLV logo named logo.bmp", "logo.bmp", LogoFile(), false, NODE_START_LOGO, 0, 0},
        {"TDLV logo named logo.BMP", "logo.BMP", LogoFile(), false, NODE_START_LOGO, 0, 0},
        {"TDLV logo named logo.png", "logo.png", LogoFile(), false, NODE_OTHER_FILE, 0, 0},
        {"desktop file of user12", "r.desktop", Text("[Desktop Entry]\nName=r\nExec=/app/user12/bin/run\n"), false, NODE_DESKTOP_FILE, 1012, 0},
        {"desktop file, user without digits", "r.DESKTOP", Text("[Desktop Entry]\nExec=/home/user/run\n"), false, NODE_DESKTOP_FILE, 1000, 0},
        {"desktop file of user16 is refused", "r.desktop", Text("[Desktop Entry]\nExec=/app/user16/run\n"), true, 0, 0, 0},
        {"desktop file, huge user number", "r.desktop", Text("[Desktop Entry]\nExec=user99999999999999999999\n"), true, 0, 0, 0},
        {"desktop file without user", "r.desktop", Text("[Desktop Entry]\nExec=/app/bin/run\n"), false, NODE_OTHER_FILE, 0, 0},
        {"desktop file with empty Exec", "r.desktop", Text("[Desktop Entry]\nExec=\n"), false, NODE_OTHER_FILE, 0, 0},
        {"Exec in another section", "r.desktop", Text("[Other]\nExec=/app/user3/run\n"), false, NODE_OTHER_FILE, 0, 0},
    };
}

TEST(ClassifyFile, EveryKindOfContent)
{
    ScratchDir dir;
    for (const ClassCase& c : Cases()) {
        std::string path = dir.File(c.name);
        WriteBytes(path, c.content);
        // ClassifyFile gets both the path, for rules on the name and extension, and the open
        // descriptor, for the content checks.
        UniqueFd fd(::open(path.c_str(), O_RDONLY));
        FileClass cls = ClassifyFile(path, fd.Get());
        EXPECT_EQ(cls.refused, c.refused) << c.what;
        if (!c.refused) {
            EXPECT_EQ(cls.kind, c.kind) << c.what;
            EXPECT_EQ(cls.userCode, c.userCode) << c.what;
            EXPECT_EQ(cls.cid, c.cid) << c.what;
        }
    }
}

}  // namespace
