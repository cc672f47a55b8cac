// The private folder for copies below the temporary folder: made 0700, narrowed, and refused
// when a link, a file or another user's folder stands at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stream/Platform.h"
#include "support/TestUtil.h"
#include "ui/PrivateFolder.h"

namespace {

using testutil::TempDir;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st));
    return st.st_mode & 07777;
}

class PrivateFolderTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string expected = dir / PrivateFolderName();
    std::string folder;
    int error = -1;
};

TEST_F(PrivateFolderTest, MadeWithMode0700WhenMissingAndReused) {
    ASSERT_EQ(PrivateFolderResult::Ok, PreparePrivateFolder(dir.path(), folder, error));
    EXPECT_EQ(expected, folder);
    EXPECT_EQ(0, error);
    EXPECT_EQ(0700u, ModeOf(folder));
    testutil::WriteText(folder + "/kept", "x");
    // A trailing separator on the temporary folder gives the same folder, which is kept.
    std::string again;
    ASSERT_EQ(PrivateFolderResult::Ok, PreparePrivateFolder(dir.path() + "/", again, error));
    EXPECT_EQ(expected, again);
    EXPECT_EQ(std::vector<std::uint8_t>{'x'}, testutil::ReadAll(folder + "/kept"));
}

TEST_F(PrivateFolderTest, AWiderFolderOfOursIsNarrowed) {
    ASSERT_EQ(0, ::mkdir(expected.c_str(), 0777));
    ASSERT_EQ(0, ::chmod(expected.c_str(), 0777));
    ASSERT_EQ(PrivateFolderResult::Ok, PreparePrivateFolder(dir.path(), folder, error));
    EXPECT_EQ(0700u, ModeOf(expected));
}

TEST_F(PrivateFolderTest, ALinkIsRefusedAndNotFollowed) {
    const std::string target = dir / "elsewhere";
    ASSERT_EQ(0, ::mkdir(target.c_str(), 0755));
    ASSERT_EQ(0, ::symlink(target.c_str(), expected.c_str()));
    EXPECT_EQ(PrivateFolderResult::IsLink, PreparePrivateFolder(dir.path(), folder, error));
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(0755u, ModeOf(target));
    // A dangling link is refused too, and nothing is made where it points.
    ASSERT_EQ(0, ::unlink(expected.c_str()));
    ASSERT_EQ(0, ::symlink((dir / "nothing").c_str(), expected.c_str()));
    EXPECT_EQ(PrivateFolderResult::IsLink, PreparePrivateFolder(dir.path(), folder, error));
    EXPECT_NE(0, ::access((dir / "nothing").c_str(), F_OK));
}

TEST_F(PrivateFolderTest, AFileAtTheNameIsRefused) {
    testutil::WriteText(expected, "planted");
    EXPECT_EQ(PrivateFolderResult::NotFolder, PreparePrivateFolder(dir.path(), folder, error));
}

TEST_F(PrivateFolderTest, AnotherUsersFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    ASSERT_EQ(0, ::mkdir(expected.c_str(), 0700));
    ASSERT_EQ(0, ::chown(expected.c_str(), 12345, 12345));
    EXPECT_EQ(PrivateFolderResult::NotOwned, PreparePrivateFolder(dir.path(), folder, error));
}

TEST_F(PrivateFolderTest, MissingTemporaryFolderAndOverlongPathsFail) {
    EXPECT_EQ(PrivateFolderResult::Failed, PreparePrivateFolder(dir / "missing", folder, error));
    EXPECT_EQ(ENOENT, error);
    EXPECT_EQ(PrivateFolderResult::Failed, PreparePrivateFolder("", folder, error));
    const std::string longTemp = "/" + std::string(DISK_PATH_MAX, 'd');
    EXPECT_EQ(PrivateFolderResult::TooLong, PreparePrivateFolder(longTemp, folder, error));
    EXPECT_TRUE(folder.empty());
}

} // namespace
