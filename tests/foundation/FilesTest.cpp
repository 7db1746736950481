/*
 * Tests the file helpers. These cover cutting a file extension, making unique temporary files and
 * folders, and deleting a folder tree. The deletion must not follow symbolic links, must go on
 * past entries it cannot remove, and reports false when anything remains or the folder is missing.
 * Each test builds its tree in its own TempFolder.
 */
#include "System.Files.h"

#include "System.SysUtils.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

// Only a dot in the last path component counts, and a trailing dot is cut with it. A dot-file
// loses its whole name, since the name is all extension.
TEST(RemoveFileExtension, CutsOnlyTheLastExtensionOfTheName)
{
    struct Case {
        const char* name;
        const char* without;
    } cases[] = {
        {"/data/flight.rec", "/data/flight"}, {"/data/flight.2013.rec", "/data/flight.2013"},
        {"/data.d/flight", "/data.d/flight"}, {"flight", "flight"}, {"flight.", "flight"}, {"", ""},
        {"/data/.hidden", "/data/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoveFileExtension(c.name), c.without) << c.name;
}

TEST(TempFiles, AreCreatedUniqueInTheTemporaryFolder)
{
    const std::string dir = GetTempDirectory();
    ASSERT_FALSE(dir.empty());
    // The temporary directory ends with '/', so a prefix can be appended directly.
    EXPECT_EQ(dir.back(), '/');
    const std::string a = CreateTempFileName("qlt");
    const std::string b = CreateTempFileName("qlt");
    EXPECT_NE(a, b);
    // Each name starts with the temporary directory and the prefix.
    EXPECT_EQ(a.rfind(dir + "qlt", 0), 0u) << a;
    EXPECT_TRUE(fs::is_regular_file(a));
    EXPECT_EQ(fs::file_size(a), 0u);
    const std::string folder = CreateTempFolder("qlt");
    EXPECT_TRUE(fs::is_directory(folder));
    fs::remove(a);
    fs::remove(b);
    fs::remove(folder);
    // A prefix that would leave the temporary directory is refused with EOSError.
    EXPECT_THROW(CreateTempFileName("../escape"), EOSError);
}

// The links inside session point into home, so home's file surviving shows they were removed as
// links, not walked.
TEST(DeleteFolder, RemovesTheTreeButNeverFollowsLinks)
{
    TempFolder root;
    const fs::path home = root.Path() / "home";
    const fs::path session = root.Path() / "session";
    fs::create_directories(home / "documents");
    WriteWholeFile(home / "documents" / "keep.txt", "precious");
    fs::create_directories(session / "video" / "deeper");
    WriteWholeFile(session / "catalog.idx", "x");
    WriteWholeFile(session / "video" / "deeper" / "clip.avi", "y");
    fs::create_directory_symlink(home, session / "link-to-home");
    fs::create_directory_symlink(home, session / "video" / "another-link");
    fs::create_symlink(home / "documents" / "keep.txt", session / "file-link");

    // Success means the whole tree, links included, is gone.
    EXPECT_TRUE(DeleteFolder(session.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(session)));
    EXPECT_EQ(ReadWholeFile(home / "documents" / "keep.txt"), "precious");

    // A folder given as a link is refused, and its target stays.
    fs::create_directory_symlink(home, root.Path() / "home-link");
    EXPECT_FALSE(DeleteFolder((root.Path() / "home-link").string()));
    EXPECT_EQ(ReadWholeFile(home / "documents" / "keep.txt"), "precious");
}

TEST(DeleteFolder, ReportsFailureAndGoesOn)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    TempFolder root;
    const fs::path locked = root.Path() / "session" / "locked";
    fs::create_directories(locked);
    WriteWholeFile(locked / "stuck.dat", "z");
    WriteWholeFile(root.Path() / "session" / "free.dat", "z");
    // Read and execute without write let the walk see stuck.dat but not remove it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(DeleteFolder((root.Path() / "session").string()));
    // free.dat is removed even though the locked folder fails.
    EXPECT_FALSE(fs::exists(root.Path() / "session" / "free.dat")) << "the walk goes on after a failure";
    EXPECT_TRUE(fs::exists(locked / "stuck.dat"));
    // Gives write permission back so that the folder can be removed after the test.
    fs::permissions(locked, fs::perms::owner_all);
}

// Both functions return false for a folder that does not exist.
TEST(DeleteFolder, MissingFolderIsAFailure)
{
    TempFolder root;
    EXPECT_FALSE(DeleteFolder((root.Path() / "none").string()));
    EXPECT_FALSE(DeleteFolderContents((root.Path() / "none").string()));
}
