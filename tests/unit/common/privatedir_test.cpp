// Which folders the tool may read settings and load code from: only folders no other user can
// change, all the way up.
#include "common/privatedir.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(PrivateDirectory, FoldersOthersCanChangeAreRefused)
{
    TempHome home;  // 0700, below the sticky /tmp
    const std::string base = home.Path();
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;       // (uid_t)-1: this user
        bool privateDir;
        const char* reason;
    } cases[] = {
        {"own", 0700, uid_t(-1), true, ""},
        {"readable", 0755, uid_t(-1), true, ""},
        {"everyone", 0777, uid_t(-1), false, "other users can write to it"},
        {"group", 0770, uid_t(-1), false, "other users can write to it"},
        {"sticky", 01777, uid_t(-1), false, "other users can write to it"},   // the folder itself is shared
        {"foreign", 0700, 65534, false, "belongs to another user"},
    };
    for (const auto& c : cases) {
        const std::string dir = base + "/" + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        if (c.owner != uid_t(-1) && geteuid() == 0) {
            ASSERT_EQ(chown(dir.c_str(), c.owner, 65534), 0);
        }
        if (c.owner != uid_t(-1) && geteuid() != 0)
            continue;   // only root can give a folder away
        std::string why;
        EXPECT_EQ(IsPrivateDirectory(dir, why), c.privateDir) << c.name << ": " << why;
        if (!c.privateDir) {
            EXPECT_EQ(why, dir + ": " + c.reason);
        }
    }

    // A private folder below a shared one without the sticky bit: others could swap it.
    ASSERT_TRUE(std::filesystem::create_directory(base + "/everyone/inner"));
    ASSERT_EQ(chmod((base + "/everyone/inner").c_str(), 0700), 0);
    std::string why;
    EXPECT_FALSE(IsPrivateDirectory(base + "/everyone/inner", why));
    EXPECT_EQ(why, base + "/everyone: other users can write to it");
    // Below a sticky shared folder it is fine (as under /tmp).
    ASSERT_TRUE(std::filesystem::create_directory(base + "/sticky/inner"));
    ASSERT_EQ(chmod((base + "/sticky/inner").c_str(), 0700), 0);
    EXPECT_TRUE(IsPrivateDirectory(base + "/sticky/inner", why)) << why;
    // A link to a shared folder is judged by where it leads.
    std::filesystem::create_directory_symlink(base + "/everyone", base + "/link");
    EXPECT_FALSE(IsPrivateDirectory(base + "/link", why));
    EXPECT_FALSE(IsPrivateDirectory(base + "/missing", why));
}

TEST(PrivateDirectory, FilesToLoadAndFoldersMadePrivate)
{
    TempHome home;
    const std::string lib = home.File("lib.so");
    std::ofstream(lib) << "x";
    ASSERT_EQ(chmod(lib.c_str(), 0755), 0);
    std::string why;
    EXPECT_TRUE(IsPrivateFile(lib, why)) << why;
    ASSERT_EQ(chmod(lib.c_str(), 0666), 0);
    EXPECT_FALSE(IsPrivateFile(lib, why));
    EXPECT_EQ(why, lib + ": other users can write to it");
    EXPECT_FALSE(IsPrivateFile(home.Path(), why));   // a folder is not a library

    const std::string made = home.File("a/b/c");
    ASSERT_TRUE(MakePrivateDirectories(made));
    for (const std::string& dir : {home.File("a"), home.File("a/b"), made}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
    EXPECT_TRUE(IsPrivateDirectory(made, why)) << why;
}

} // namespace
