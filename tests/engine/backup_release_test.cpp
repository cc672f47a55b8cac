// Freeing the old backup after a rewrite: deferred to the caller, run on another thread, run by
// the next rewrite or by closing when nobody takes it, never removing a file it did not make,
// and kept for another try when the removal fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"
#include "stream/FaultInjector.h"

namespace {

using arctest::Bytes;
using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::WriteAll;

using testutil::Listing;

std::uint64_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// An archive with a backup in a folder of its own (the disk sources lie in another), opened
// with deferred release.
class BackupReleaseTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fault::Reset();
        std::filesystem::create_directories(m_dir);
        testutil::WriteAllMakingFolders(m_src + "/one", RandomBytes(9000, 1));
        WriteAll(m_src + "/two", RandomBytes(100, 2));
        WriteAll(m_src + "/three", RandomBytes(20000, 3));
        {
            ArcRootPtr root = arctest::NewRoot(m_arc, GetParam());
            ASSERT_EQ(AR_OK, root->AddFile((m_src + "/one").c_str()));
            ASSERT_EQ(AR_OK, root->AddFile((m_src + "/two").c_str()));
        }
        m_root = arctest::Open(m_arc);
        ASSERT_TRUE(m_root);
        m_root->SetDeferBackupRelease(true);
    }

    void TearDown() override { fault::Reset(); }

    // The names beside the archive and its backup.
    std::set<std::string> Spares() const {
        std::set<std::string> names = Listing(m_dir);
        names.erase("a.tzr");
        names.erase("a.tzr.bak");
        return names;
    }

    testutil::TempDir m_base;
    std::string m_dir = m_base / "arc";
    std::string m_src = m_base / "src";
    std::string m_arc = m_dir + "/a.tzr";
    ArcRootPtr m_root;
};

TEST_P(BackupReleaseTest, ADeferredRewriteKeepsTheOldBackupUntilTheReleaseRuns) {
    const Bytes before = ReadAll(m_arc), oldBackup = ReadAll(m_arc + ".bak");
    const std::uint64_t oldInode = InodeOf(m_arc + ".bak");
    ASSERT_EQ(AR_OK, m_root->AddFile((m_src + "/three").c_str()));
    arctest::ReopenEqual(m_arc, *m_root);
    EXPECT_EQ(before, ReadAll(m_arc + ".bak"));
    // The old backup is still the same file, under a spare name.
    const std::set<std::string> spares = Spares();
    ASSERT_EQ(1u, spares.size());
    const std::string spare = m_dir + "/" + *spares.begin();
    EXPECT_EQ(oldBackup, ReadAll(spare));
    EXPECT_EQ(oldInode, InodeOf(spare));

    // Taken, it runs on another thread while the root goes on.
    CBackupRelease release = m_root->TakeBackupRelease();
    EXPECT_FALSE(release.IsEmpty());
    EXPECT_EQ(static_cast<std::int64_t>(oldBackup.size()), release.Bytes());
    EXPECT_TRUE(m_root->TakeBackupRelease().IsEmpty()) << "taken once";
    int rc = -1;
    std::thread worker([&] { rc = release.Run(); });
    worker.join();
    EXPECT_EQ(AR_OK, rc);
    EXPECT_TRUE(release.IsEmpty());
    EXPECT_TRUE(Spares().empty());
    EXPECT_EQ(before, ReadAll(m_arc + ".bak"));
}

// A release nobody takes is run by the next rewrite before it writes, and by closing the root:
// one old backup waits at most.
TEST_P(BackupReleaseTest, AnUntakenReleaseRunsWithTheNextRewriteAndOnClose) {
    ASSERT_EQ(AR_OK, m_root->AddFile((m_src + "/three").c_str()));
    const std::set<std::string> first = Spares();
    ASSERT_EQ(1u, first.size());
    const Bytes v1 = ReadAll(m_arc);
    ASSERT_EQ(AR_OK, m_root->DeleteFile("one"));
    const std::set<std::string> second = Spares();
    ASSERT_EQ(1u, second.size());
    EXPECT_NE(first, second);
    EXPECT_EQ(v1, ReadAll(m_arc + ".bak"));
    m_root.reset();
    EXPECT_TRUE(Spares().empty());
}

// Nothing to free: a rewrite without a backup before it, and the first write of a new archive.
TEST_P(BackupReleaseTest, WithoutAnOldBackupThereIsNothingToRelease) {
    std::filesystem::remove(m_arc + ".bak");
    ASSERT_EQ(AR_OK, m_root->AddFile((m_src + "/three").c_str()));
    EXPECT_TRUE(m_root->TakeBackupRelease().IsEmpty());
    EXPECT_TRUE(Spares().empty());

    ArcRootPtr made = arctest::NewRoot(m_dir + "/n.tzr", GetParam());
    made->SetDeferBackupRelease(true);
    ASSERT_EQ(AR_OK, made->AddFile((m_src + "/one").c_str()));
    EXPECT_TRUE(made->TakeBackupRelease().IsEmpty());
}

// The release removes only the file it was given: a name that another file took meanwhile,
// or that is gone, is left alone.
TEST_P(BackupReleaseTest, AReleaseLeavesAFileThatTookTheSpareNameAlone) {
    ASSERT_EQ(AR_OK, m_root->AddFile((m_src + "/three").c_str()));
    const std::string spare = m_dir + "/" + *Spares().begin();
    std::filesystem::remove(spare);
    WriteAll(spare, {1, 2, 3});
    EXPECT_EQ(AR_OK, m_root->ReleaseOldBackup());
    EXPECT_EQ((Bytes{1, 2, 3}), ReadAll(spare));
    std::filesystem::remove(spare);

    ASSERT_EQ(AR_OK, m_root->DeleteFile("three"));
    std::filesystem::remove(m_dir + "/" + *Spares().begin());
    EXPECT_EQ(AR_OK, m_root->ReleaseOldBackup());
    EXPECT_TRUE(Spares().empty());
}

// A removal that fails is reported and kept: the next run removes the name.
TEST_P(BackupReleaseTest, AFailedRemovalIsKeptForTheNextRun) {
    ASSERT_EQ(AR_OK, m_root->AddFile((m_src + "/three").c_str()));
    CBackupRelease release = m_root->TakeBackupRelease();
    fault::Arm(FaultKind::Remove, 1);
    EXPECT_EQ(AR_REMOVE, release.Run());
    fault::Disarm();
    EXPECT_FALSE(release.IsEmpty());
    EXPECT_EQ(1u, Spares().size());
    EXPECT_EQ(AR_OK, release.Run());
    EXPECT_TRUE(Spares().empty());
}

// Where the file system has no hard links the old backup moves aside by a rename; that name is
// what the release removes.
TEST_P(BackupReleaseTest, WithoutHardLinksTheMovedOldBackupIsReleased) {
    const Bytes before = ReadAll(m_arc), oldBackup = ReadAll(m_arc + ".bak");
    FaultPlan noLinks;
    noLinks.kind = FaultKind::Link;
    noLinks.nth = 1;
    noLinks.persistent = true;
    noLinks.error = EPERM;
    fault::Arm(noLinks);
    ASSERT_EQ(AR_OK, m_root->AddFile((m_src + "/three").c_str()));
    fault::Reset();
    EXPECT_EQ(before, ReadAll(m_arc + ".bak"));
    const std::set<std::string> spares = Spares();
    ASSERT_EQ(1u, spares.size());
    EXPECT_EQ(oldBackup, ReadAll(m_dir + "/" + *spares.begin()));
    EXPECT_EQ(AR_OK, m_root->ReleaseOldBackup());
    EXPECT_TRUE(Spares().empty());
    arctest::ReopenEqual(m_arc, *m_root);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, BackupReleaseTest,
                         ::testing::Values(CIPHER_SCRAMBLE, CIPHER_AES128), [](const auto& info) {
                             return info.param == CIPHER_SCRAMBLE ? "Scramble" : "Aes";
                         });

} // namespace
