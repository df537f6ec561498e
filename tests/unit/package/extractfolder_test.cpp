// The files taken out of an opened package live in one private folder per open, which goes
// with the package: on close, on a failed open, on SIGINT/SIGTERM, and (for a run killed
// outright) when the next run opens a package.
#include "packagetestkit.h"

#include "package/packagedocument.h"

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testkit;

namespace {

class ExtractFolderTest : public ::testing::Test {
protected:
    // Every file the tests write lives under this scratch directory, and Tmp() is where the
    // package folders appear, so it must be empty again after each close.
    ScratchDir dir;
    RecordingUi ui;

    // A package with a firmware file and three application files.
    std::string MakePackage(const std::string& name)
    {
        RawPackage p;
        // The body is a version 0 layout: the firmware record, then one user block with user code
        // 1000, clear flag 0, zero libraries, fonts and desktop files, and three application
        // records. Opening it therefore extracts four files.
        PutPlain(p.body, "fw.bin", Filled(100, 1));
        PutU32(p.body, 1000);
        p.body.push_back(0);
        PutU32(p.body, 0);
        PutU32(p.body, 0);
        PutU32(p.body, 0);
        PutU32(p.body, 3);
        // The names include a subdirectory, yet the test below expects all four files directly in
        // the one package folder, so the stored path does not become a folder tree on disk.
        for (const char* file : {"app/a.dat", "app/b.dat", "app/sub/c.dat"}) {
            PutName(p.body, file);
            // Each application record has its name, kind 13, a size of 5 and then 5 data bytes,
            // with no CID field for this kind.
            PutU32(p.body, 13);
            PutU32(p.body, 5);
            Bytes data = Filled(5, 7);
            p.body.insert(p.body.end(), data.begin(), data.end());
        }
        std::string path = dir.File(name);
        WriteBytes(path, p.Build());
        return path;
    }

    // The pid is followed by a dash, so a folder of pid 12 ("tdtool-pkg-12-...") never matches a
    // check for pid 123. rfind with position 0 only looks for the text at the start of the name.
    static bool IsPackageFolder(const std::string& name, pid_t pid)
    {
        return name.rfind("tdtool-pkg-" + std::to_string(pid) + "-", 0) == 0;
    }

    // Runs body in a child process and returns its wait status.
    static int InChild(const std::function<void()>& body)
    {
        // The child ends with _exit, so neither the child's copy of the test process nor the code
        // inside body runs exit handlers. Any scratch state of the parent stays untouched. A body
        // that calls _exit itself or dies by a signal never reaches the _exit(0).
        pid_t child = fork();
        if (child == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        // The returned status is raw, so callers decode it with WIFEXITED/WEXITSTATUS or
        // WIFSIGNALED/WTERMSIG.
        waitpid(child, &status, 0);
        return status;
    }
};

TEST_F(ExtractFolderTest, OneFolderPerOpenGoesWithThePackage)
{
    std::string first = MakePackage("first.pkg");
    std::string second = MakePackage("second.pkg");
    {
        PackageDocument doc(ui);
        ASSERT_TRUE(doc.OpenPackage(first));
        std::vector<std::string> folders = dir.TempFolders();
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(IsPackageFolder(folders[0], getpid())) << folders[0];
        struct stat st {};
        ASSERT_EQ(stat((dir.Tmp() / folders[0]).c_str(), &st), 0);
        // Only the permission bits are compared, so file type bits in st_mode do not disturb the
        // check.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "readable by this user only";
        EXPECT_EQ(dir.TempFiles().size(), 4u);
        for (const std::string& file : dir.TempFiles())
            EXPECT_EQ(fs::path(file).parent_path(), dir.Tmp() / folders[0]);

        // Opening another package replaces the folder.
        ASSERT_TRUE(doc.OpenPackage(second));
        std::vector<std::string> now = dir.TempFolders();
        ASSERT_EQ(now.size(), 1u);
        // The second open must first remove the first package's folder. A different name shows a
        // new folder was made rather than the old one reused.
        EXPECT_NE(now[0], folders[0]);

        // A package that fails its digest leaves nothing, and closes the one before.
        Bytes broken = ReadBytes(first);
        // Flipping one bit of the last body byte keeps the layout parseable but breaks the digest,
        // so the open must fail on the digest alone.
        broken.back() ^= 1;
        WriteBytes(dir.File("broken.pkg"), broken);
        EXPECT_FALSE(doc.OpenPackage(dir.File("broken.pkg")));
        EXPECT_TRUE(fs::is_empty(dir.Tmp()));

        ASSERT_TRUE(doc.OpenPackage(first));
        // An empty path closes the current package and still reports success.
        ASSERT_TRUE(doc.OpenPackage(""));
        EXPECT_TRUE(fs::is_empty(dir.Tmp())) << "closed";
        ASSERT_TRUE(doc.OpenPackage(first));
    }
    // The document's destructor removes the folder of the package that is still open.
    EXPECT_TRUE(fs::is_empty(dir.Tmp())) << "the document went";
}

TEST_F(ExtractFolderTest, TerminatingSignalsRemoveTheFolder)
{
    std::string package = MakePackage("p.pkg");
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // The child makes its own RecordingUi and document so nothing from the parent's fixture
        // document is shared across the fork.
        int status = InChild([&] {
            RecordingUi childUi;
            PackageDocument doc(childUi);
            // Exit code 3 tells an open failure apart from a signal that did not end the process
            // (exit code 4).
            if (!doc.OpenPackage(package) || dir.TempFiles().size() != 4)
                _exit(3);
            raise(signal);
            _exit(4);
        });
        // The process must die by the signal itself: a handler that removes the folder must then
        // let the default action run, otherwise raise returns and the child exits with 4.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal) << "the signal still ends the process";
        EXPECT_TRUE(fs::is_empty(dir.Tmp()));
    }
}

TEST_F(ExtractFolderTest, FolderOfAKilledRunIsRemovedWhenTheNextRunOpensAPackage)
{
    std::string package = MakePackage("p.pkg");
    int status = InChild([&] {
        RecordingUi childUi;
        PackageDocument doc(childUi);
        // SIGKILL cannot be caught, so the folder of this run is left behind on purpose.
        if (doc.OpenPackage(package))
            raise(SIGKILL);
        _exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(dir.TempFolders().size(), 1u) << "SIGKILL leaves the folder";
    // A folder of this (living) process is never taken for a leftover.
    fs::create_directory(dir.Tmp() / ("tdtool-pkg-" + std::to_string(getpid()) + "-alive"));

    status = InChild([&] {
        int result = 3;
        {
            RecordingUi childUi;
            PackageDocument doc(childUi);
            if (doc.OpenPackage(package)) {
                std::vector<std::string> folders = dir.TempFolders();
                // Exactly two folders must remain: the one this open made (child pid) and the
                // "alive" one (parent pid, via getppid). The folder of the killed child has to be
                // gone.
                bool onlyOwnAndAlive = folders.size() == 2;
                for (const std::string& folder : folders)
                    onlyOwnAndAlive = onlyOwnAndAlive &&
                                      (IsPackageFolder(folder, getpid()) || IsPackageFolder(folder, getppid()));
                // A failed open leaves result at 3 and a wrong folder set gives 5, so the parent
                // can tell the two apart from the exit status.
                result = onlyOwnAndAlive ? 0 : 5;
            }
        }
        // The document's scope has already closed here, so the child's own folder is removed
        // before the process exits.
        _exit(result);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the killed run's folder is gone, the others stay";
    // After the second child exits, only the folder made by hand for the living parent remains.
    EXPECT_EQ(dir.TempFolders(), std::vector<std::string>{"tdtool-pkg-" + std::to_string(getpid()) + "-alive"});
}

}  // namespace
