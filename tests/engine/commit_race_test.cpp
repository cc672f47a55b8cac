// Other users and programs at the names a rewrite makes and replaces: a temporary file swapped
// for a link, a file that appears where a new archive goes, a writer that commits while an
// extraction runs, extraction of the backup next to the archive, what interrupted rewrites
// left, a sticky folder, and a backup that is a second name of the archive. Each case is made
// deterministic by doing the other party's step from the observer, in the middle of the
// operation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"

namespace {

namespace fs = std::filesystem;
using arctest::Bytes;
using testutil::Listing;
using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

int ExitOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs act once, at the at-th progress report of the operation under way; collects what the
// engine reports besides.
class CMidway final : public CArcObserver {
public:
    explicit CMidway(std::function<void()> act, int at = 1) : m_act(std::move(act)), m_nAt(at) {}
    bool OnProgress(std::int64_t, std::int64_t) override {
        if (m_act && --m_nAt == 0) {
            auto act = std::move(m_act);
            m_act = nullptr;
            act();
        }
        return true;
    }
    void OnEntryFailed(const char* diskPath, const ArFailure& failure) override {
        failed.emplace_back(diskPath, failure.nCode);
    }
    void OnLeftoverRemoved(const char* diskPath) override { removed.insert(diskPath); }

    std::vector<std::pair<std::string, int>> failed;
    std::set<std::string> removed;

private:
    std::function<void()> m_act;
    int m_nAt;
};

// The names in folder that begin with prefix and are none of keep.
std::vector<std::string> NamesLike(const std::string& folder, const std::string& prefix,
                                   const std::set<std::string>& keep = {}) {
    std::vector<std::string> names;
    for (const std::string& name : Listing(folder))
        if (name.rfind(prefix, 0) == 0 && keep.count(name) == 0)
            names.push_back(name);
    return names;
}

class CommitRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteAll(dir / "a", RandomBytes(3000, 1));
        WriteAll(dir / "new", RandomBytes(5000, 2));
        ArcRootPtr root = arctest::NewRoot(arc);
        ASSERT_EQ(AR_OK, root->AddFile((dir / "a").c_str()));
    }

    TempDir dir;
    std::string arc = dir / "a.tzr";
};

// Another user of the folder replaces the new temporary file with a link while the new version
// is written: the rewrite writes through the descriptor it created, and a name that no longer
// names that file is never renamed into place. The archive stays the version before, the link
// stays where it was put, the file it points to is untouched.
TEST_F(CommitRaceTest, ATemporaryFileSwappedForALinkIsNeverMovedIntoPlace) {
    const std::string victim = dir / "victim";
    WriteAll(victim, RandomBytes(100, 9));
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "the first write of a new archive" : "a rewrite");
        const std::string target = first ? dir / "fresh.tzr" : arc;
        ArcRootPtr root = first ? arctest::NewRoot(target) : arctest::Open(target);
        ASSERT_TRUE(root);
        const Bytes before = first ? Bytes{} : ReadAll(target);
        const std::set<std::string> standing = Listing(dir.path());
        std::string swapped;
        CMidway swap([&] {
            const std::string name = fs::path(target).filename().string() + ".";
            for (const std::string& made : NamesLike(dir.path(), name, standing)) {
                swapped = dir / made;
                fs::remove(swapped);
                fs::create_symlink(victim, swapped);
            }
        });
        root->SetObserver(&swap);
        EXPECT_EQ(AR_SWAPPED, root->AddFile((dir / "new").c_str()));
        ASSERT_FALSE(swapped.empty());
        EXPECT_EQ(RandomBytes(100, 9), ReadAll(victim));
        if (first) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_EQ(before, ReadAll(target));
        }
        EXPECT_TRUE(fs::is_symlink(swapped)) << "the other user's link is theirs";
        fs::remove(swapped);
        EXPECT_EQ(standing, Listing(dir.path())) << "no name of the rewrite is left";
    }
}

// A file appears at the name of a new archive while it is written: the first write never
// replaces it. A root told not to replace anything also refuses a file that stood there before.
TEST_F(CommitRaceTest, AFileThatAppearsWhereANewArchiveGoesIsKept) {
    const std::string target = dir / "b.tzr";
    ArcRootPtr root = arctest::NewRoot(target);
    CMidway appear([&] { testutil::WriteText(target, "theirs"); });
    root->SetObserver(&appear);
    EXPECT_EQ(AR_APPEARED, root->AddFile((dir / "new").c_str()));
    EXPECT_EQ(AR_APPEARED, root->GetLastFailure().nCode);
    EXPECT_EQ(Bytes({'t', 'h', 'e', 'i', 'r', 's'}), ReadAll(target));
    EXPECT_EQ((std::set<std::string>{"a", "a.tzr", "b.tzr", "new"}), Listing(dir.path()));

    ArcRootPtr strict = arctest::NewRoot(target);
    strict->SetReplaceExisting(false);
    EXPECT_EQ(AR_APPEARED, strict->AddFile((dir / "new").c_str()));
    EXPECT_EQ(Bytes({'t', 'h', 'e', 'i', 'r', 's'}), ReadAll(target));
    // Replacing what stood there when the write began stays the default (create --force).
    ArcRootPtr force = arctest::NewRoot(target);
    EXPECT_EQ(AR_OK, force->AddFile((dir / "new").c_str()));
    EXPECT_TRUE(arctest::Open(target));
}

// An extraction into the archive's folder while another writer commits a new version: the
// entry named like the archive is refused, by the name as it stands then, not by the file that
// stood there when the extraction began, and the new version stays intact.
TEST_F(CommitRaceTest, AnExtractionNeverReplacesAVersionCommittedWhileItRuns) {
    const TempDir src;
    WriteAll(src / "big", RandomBytes(3 << 20, 5));
    WriteAll(src / "a.tzr", RandomBytes(700, 6));
    ArcRootPtr self = arctest::Open(arc);
    ASSERT_TRUE(self);
    ASSERT_EQ(AR_OK, self->AddPaths(std::vector<std::string>{src / "big", src / "a.tzr"}, nullptr));
    // After the first MiB of "big", before "a.tzr" is reached.
    CMidway commit(
        [&] {
            ArcRootPtr writer = arctest::Open(arc);
            ASSERT_TRUE(writer);
            WriteAll(dir / "late", RandomBytes(800, 7));
            ASSERT_EQ(AR_OK, writer->AddFile((dir / "late").c_str()));
        },
        2);
    self->SetObserver(&commit);
    EXPECT_EQ(AR_OK, self->ExtractAll(dir.path().c_str()));
    ASSERT_EQ(1u, commit.failed.size());
    EXPECT_EQ(arc, commit.failed[0].first);
    EXPECT_EQ(AR_IS_ARCHIVE, commit.failed[0].second);
    ArcRootPtr now = arctest::Open(arc);
    ASSERT_TRUE(now) << "the committed version is intact";
    EXPECT_NE(nullptr, now->FindFile("late"));
    EXPECT_EQ(RandomBytes(3 << 20, 5), ReadAll(dir / "big"));
}

// The backup opened as an archive and extracted into its folder: the archive whose backup it
// is, as well as the backup, is never written over.
TEST_F(CommitRaceTest, ExtractingTheBackupProtectsTheArchiveToo) {
    const TempDir src;
    WriteAll(src / "a.tzr", RandomBytes(700, 6));
    WriteAll(src / "a.tzr.bak", RandomBytes(600, 8));
    {
        ArcRootPtr root = arctest::Open(arc);
        ASSERT_EQ(AR_OK, root->AddPaths(std::vector<std::string>{src / "a.tzr", src / "a.tzr.bak"},
                                        nullptr));
        ASSERT_EQ(AR_OK, root->AddFile((dir / "new").c_str())); // the version above is the backup
    }
    const Bytes archive = ReadAll(arc);
    const Bytes backup = ReadAll(arc + ".bak");
    ArcRootPtr old = arctest::Open(arc + ".bak");
    ASSERT_TRUE(old);
    ASSERT_NE(nullptr, old->FindFile("a.tzr"));
    CMidway seen(nullptr);
    old->SetObserver(&seen);
    fs::remove(dir / "a");
    EXPECT_EQ(AR_OK, old->ExtractAll(dir.path().c_str()));
    EXPECT_EQ(archive, ReadAll(arc));
    EXPECT_EQ(backup, ReadAll(arc + ".bak"));
    std::set<std::string> refused;
    for (const auto& [path, code] : seen.failed) {
        EXPECT_EQ(AR_IS_ARCHIVE, code) << path;
        refused.insert(path);
    }
    EXPECT_EQ((std::set<std::string>{arc, arc + ".bak"}), refused);
    EXPECT_EQ(RandomBytes(3000, 1), ReadAll(dir / "a"));
}

// What interrupted rewrites left beside the archive (temporary files and spare names of the
// rewrite's own pattern) goes at the next rewrite, which holds the writers' lock and tells the
// observer of each; names of another pattern or owner, and a file a writer holds locked, stay.
// A user's files named like the archive and six letters ("a.tzr.backup", "a.tzr.before") are
// not the rewrite's and stay.
TEST_F(CommitRaceTest, TheNextRewriteRemovesWhatInterruptedRewritesLeft) {
    const std::vector<std::string> left = {"a.tzr.~b3xYz", "a.tzr.~b3xYz.bak", "a.tzr.~9Q9q9.old",
                                           "a.tzr.~00000"};
    const std::vector<std::string> kept = {
        "a.tzr.~b3xY",  "a.tzr.~b3xYz.tmp", "a.tzr.note",   "b.tzr.~Ab3xYz",    "a.tzr.~LOCKD",
        "a.tzr.~dir12", "a.tzr.backup",     "a.tzr.before", "a.tzr.Ab3xYz.bak", "a.tzr.~b3x-z"};
    for (const std::string& name : left)
        WriteAll(dir / name, RandomBytes(1000, 3));
    for (const std::string& name : kept)
        if (name != "a.tzr.~dir12")
            WriteAll(dir / name, RandomBytes(10, 4));
    fs::create_directory(dir / "a.tzr.~dir12");
    // A link of the pattern is removed as a name only; what it points to stays.
    fs::create_symlink(dir / "a", dir / "a.tzr.~LiNk0");
    const int held = ::open((dir / "a.tzr.~LOCKD").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX));
    // LOCKED is of the pattern too, and stays only because a writer holds it.
    ArcRootPtr root = arctest::Open(arc);
    CMidway seen(nullptr);
    root->SetObserver(&seen);
    ASSERT_EQ(AR_OK, root->AddFile((dir / "new").c_str()));
    std::set<std::string> want;
    for (const std::string& name : left)
        want.insert(dir / name);
    EXPECT_EQ(want, seen.removed);
    std::set<std::string> names = Listing(dir.path());
    for (const std::string& name : left)
        EXPECT_EQ(0u, names.count(name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(1u, names.count(name)) << name;
    EXPECT_EQ(1u, names.count("a.tzr.~LiNk0")) << "a link is no file of a rewrite";
    EXPECT_EQ(RandomBytes(3000, 1), ReadAll(dir / "a"));
    ::close(held);

    if (::geteuid() != 0)
        return;
    // Another user's file of the pattern is theirs.
    WriteAll(dir / "a.tzr.~tHeR1", RandomBytes(10, 5));
    ASSERT_EQ(0, ::chown((dir / "a.tzr.~tHeR1").c_str(), 65534, 65534));
    ASSERT_EQ(AR_OK, root->DeleteFile("new"));
    EXPECT_TRUE(fs::exists(dir / "a.tzr.~tHeR1"));
}

// In a sticky folder, another user may write a root-owned archive of mode 0666 but not rename
// over it: the rewrite refuses before it writes anything, and leaves no name behind (a second
// name of the archive would be one that user cannot remove).
TEST_F(CommitRaceTest, AStickyFolderRefusesBeforeAnythingIsWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user";
    fs::permissions(dir.path(), fs::perms(01777));
    fs::permissions(arc, fs::perms(0666));
    fs::permissions(dir / "new", fs::perms(0644));
    const Bytes before = ReadAll(arc);
    const std::set<std::string> standing = Listing(dir.path());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(2);
        ArcRootPtr root = arctest::Open(arc);
        if (!root)
            _exit(3);
        const int rc = root->AddFile((dir / "new").c_str());
        _exit(rc == AR_NOT_WRITABLE && root->GetLastFailure().nError == EPERM ? 0 : 1);
    }
    EXPECT_EQ(0, ExitOf(pid));
    EXPECT_EQ(before, ReadAll(arc));
    EXPECT_EQ(standing, Listing(dir.path()));
}

// Archive and backup as two names of one file: the add goes through, the backup becomes the
// version before under a name of its own, and no second name is left.
TEST_F(CommitRaceTest, ABackupHardLinkedToTheArchiveBecomesThePreviousVersion) {
    ASSERT_EQ(0, ::link(arc.c_str(), (arc + ".bak").c_str()));
    const Bytes before = ReadAll(arc);
    ArcRootPtr root = arctest::Open(arc);
    ASSERT_EQ(AR_OK, root->AddFile((dir / "new").c_str()));
    EXPECT_EQ((std::set<std::string>{"a", "a.tzr", "a.tzr.bak", "new"}), Listing(dir.path()));
    EXPECT_EQ(before, ReadAll(arc + ".bak"));
    struct stat archive {};
    struct stat backup {};
    ASSERT_EQ(0, ::stat(arc.c_str(), &archive));
    ASSERT_EQ(0, ::stat((arc + ".bak").c_str(), &backup));
    EXPECT_NE(archive.st_ino, backup.st_ino);
    EXPECT_EQ(1u, backup.st_nlink);
    ArcRootPtr reopened = arctest::Open(arc);
    ASSERT_TRUE(reopened);
    EXPECT_NE(nullptr, reopened->FindFile("new"));
}

} // namespace
