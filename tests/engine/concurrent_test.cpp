// An archive shared with other programs: a tree refuses to read or rewrite a file that is no
// longer the version it describes, writers wait for each other, a rewrite keeps the file where
// a link points and with its mode, and every name a rewrite needs is checked before it starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"

namespace {

namespace fs = std::filesystem;
using arctest::Bytes;
using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

using testutil::Listing;

// Waits for a child and gives its exit code, -1 when it did not exit normally.
int ExitOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An archive with the contents a (3000 bytes), keep (20000) and F/x (9000), and disk files to
// add.
class ConcurrentTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteAll(dir / "a", RandomBytes(3000, 1));
        WriteAll(dir / "keep", RandomBytes(20000, 2));
        fs::create_directories(dir / "F");
        WriteAll(dir / "F/x", RandomBytes(9000, 3));
        WriteAll(dir / "new", RandomBytes(500, 4));
        fs::create_directories(out);
        ArcRootPtr root = arctest::NewRoot(arc);
        ASSERT_EQ(AR_OK, root->AddFile((dir / "a").c_str()));
        ASSERT_EQ(AR_OK, root->AddFile((dir / "keep").c_str()));
        ASSERT_EQ(AR_OK, root->AddFolder((dir / "F").c_str()));
    }

    TempDir dir;
    std::string arc = dir / "a.tzr";
    std::string out = dir / "out";
};

// Another root writes the archive after this one read it: every operation of this one that
// reads or rewrites the file is refused before anything is written, and the tree read anew
// goes on.
TEST_F(ConcurrentTest, AStaleTreeRefusesEveryReadAndRewrite) {
    const std::string copies = dir / "copies";
    fs::create_directories(copies);
    const TempDir elsewhere;
    const std::string sink = elsewhere / "sink";
    struct Case {
        const char* name;
        std::function<int(CArcRoot&)> run;
    } cases[] = {
        {"AddFile", [&](CArcRoot& r) { return r.AddFile((dir / "new").c_str()); }},
        {"DeleteFile", [](CArcRoot& r) { return r.DeleteFile("a"); }},
        {"Extract", [&](CArcRoot& r) { return r.FindFile("keep")->Extract(out.c_str()); }},
        {"ExtractAll", [&](CArcRoot& r) { return r.ExtractAll(out.c_str()); }},
        {"ExtractAll of a folder",
         [&](CArcRoot& r) { return r.FindFolder("F")->ExtractAll(out.c_str()); }},
        {"CheckOut", [&](CArcRoot& r) { return r.FindFile("keep")->CheckOut(copies.c_str()); }},
        {"ExtractTo",
         [&](CArcRoot& r) {
             CRawFile target;
             EXPECT_EQ(0, target.Open(sink.c_str(), OPEN_WRITE));
             return r.FindFile("keep")->ExtractTo(target);
         }},
        {"DeleteFolder", [](CArcRoot& r) { return r.DeleteFolder("F"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArcRootPtr stale = arctest::Open(arc);
        ASSERT_TRUE(stale);
        {
            ArcRootPtr other = arctest::Open(arc);
            ASSERT_EQ(AR_OK, other->DeleteFile("keep")); // moves every later content
            ASSERT_EQ(AR_OK, other->AddFile((dir / "keep").c_str()));
        }
        const Bytes file = ReadAll(arc);
        const Bytes backup = ReadAll(arc + ".bak");
        const auto listing = Listing(dir.path());

        EXPECT_EQ(AR_CHANGED, c.run(*stale));
        EXPECT_EQ(file, ReadAll(arc));
        EXPECT_EQ(backup, ReadAll(arc + ".bak"));
        EXPECT_EQ(listing, Listing(dir.path()));
        EXPECT_TRUE(Listing(out).empty()) << "something was extracted";
        EXPECT_TRUE(Listing(copies).empty()) << "something was checked out";
        EXPECT_TRUE(!fs::exists(sink) || fs::file_size(sink) == 0);

        ArcRootPtr fresh(ReopenArchive(*stale, false));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(AR_OK, c.run(*fresh));
        arctest::ReopenEqual(arc, *fresh);
        fs::remove_all(out);
        fs::remove_all(copies);
        fs::create_directories(out);
        fs::create_directories(copies);
        fs::remove(sink);
    }
}

// A check-in over an archive that another root rewrote meanwhile is refused, the copy stays
// checked out, and the archive as the other root wrote it is untouched.
TEST_F(ConcurrentTest, ACheckInOverAChangedArchiveIsRefused) {
    const std::string copies = dir / "copies";
    fs::create_directories(copies);
    ArcRootPtr root = arctest::Open(arc);
    CArcItem* keep = root->FindFile("keep");
    ASSERT_EQ(AR_OK, keep->CheckOut(copies.c_str()));
    WriteAll(keep->GetCheckOutPath(), RandomBytes(100, 9));
    {
        ArcRootPtr other = arctest::Open(arc);
        ASSERT_EQ(AR_OK, other->DeleteFile("a"));
    }
    const Bytes file = ReadAll(arc);
    EXPECT_EQ(AR_CHANGED, keep->CheckIn());
    EXPECT_TRUE(keep->IsCheckedOut());
    EXPECT_EQ(RandomBytes(100, 9), ReadAll(keep->GetCheckOutPath()));
    EXPECT_EQ(file, ReadAll(arc));
}

// A file replaced by any means (here only its time changed, or it was removed, or a pipe took
// its name) is no longer the version the tree describes; no rewrite waits on a pipe.
TEST_F(ConcurrentTest, AnyReplacementOfTheFileIsAChange) {
    struct Case {
        const char* name;
        bool read; // opening a pipe to read would wait for a writer
        std::function<void()> change;
    } cases[] = {
        {"touched", true, [&] { fs::last_write_time(arc, fs::file_time_type::clock::now()); }},
        {"removed", true, [&] { fs::remove(arc); }},
        {"pipe", false,
         [&] {
             fs::remove(arc);
             ASSERT_EQ(0, ::mkfifo(arc.c_str(), 0600));
         }},
    };
    const Bytes before = ReadAll(arc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(arc, before);
        ArcRootPtr root = arctest::Open(arc);
        ASSERT_TRUE(root);
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a later time stamp
        c.change();
        EXPECT_NE(AR_OK, root->AddFile((dir / "new").c_str()));
        if (c.read) {
            EXPECT_EQ(AR_CHANGED, root->FindFile("keep")->Extract(out.c_str()));
        }
        EXPECT_TRUE(Listing(out).empty());
        fs::remove(arc);
    }
}

// A process extracting from a tree it read once, while another process keeps rewriting the
// archive and moving its contents: each extraction gives the true content or AR_CHANGED,
// never other bytes.
TEST_F(ConcurrentTest, ExtractionRacingRewritesNeverWritesOtherBytes) {
    ArcRootPtr reader = arctest::Open(arc);
    ASSERT_TRUE(reader);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int failures = 0;
        for (int i = 0; i < 40; ++i) {
            ArcRootPtr writer = arctest::Open(arc);
            if (!writer || writer->DeleteFile("a") != AR_OK ||
                writer->AddFile((dir / "a").c_str()) != AR_OK)
                ++failures;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    const Bytes want = RandomBytes(20000, 2);
    int ok = 0;
    int changed = 0;
    for (int i = 0; i < 400; ++i) {
        ArcRootPtr fresh(i % 20 == 0 ? ReopenArchive(*reader, false) : nullptr);
        if (fresh)
            reader = std::move(fresh);
        const int rc = reader->FindFile("keep")->Extract(out.c_str());
        if (rc == AR_OK) {
            ++ok;
            ASSERT_EQ(want, ReadAll(out + "/keep")) << "extraction " << i;
        } else {
            ASSERT_EQ(AR_CHANGED, rc) << "extraction " << i;
            ++changed;
        }
        fs::remove(out + "/keep");
    }
    EXPECT_EQ(0, ExitOf(pid)) << "a writer failed";
    EXPECT_GT(ok, 0);
    arctest::ReopenEqual(arc, *ArcRootPtr(arctest::Open(arc)));
}

// A root reopened with the lock keeps it across its own rewrites: a writer of another process
// waits until the root is closed, then finds the archive changed.
TEST_F(ConcurrentTest, AHeldLockMakesOtherWritersWait) {
    // The child is made before the lock is taken: it must not share the lock's descriptor.
    int go[2];
    int ready[2];
    ASSERT_EQ(0, ::pipe(go));
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    char byte = 0;
    if (pid == 0) {
        if (::read(go[0], &byte, 1) != 1)
            _exit(2);
        ArcRootPtr other = arctest::Open(arc);
        (void)!::write(ready[1], "r", 1);
        const int rc = other ? other->AddFile((dir / "new").c_str()) : AR_NO_STREAM;
        _exit(rc == AR_CHANGED ? 0 : 1);
    }
    ArcRootPtr opened = arctest::Open(arc);
    ArcRootPtr holder(ReopenArchive(*opened, true));
    ASSERT_TRUE(holder);
    opened.reset();
    ASSERT_EQ(1, ::write(go[1], "g", 1));
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    for (int fd : {go[0], go[1], ready[0], ready[1]})
        ::close(fd);
    // The holder rewrites twice; the lock passes to each new version.
    ASSERT_EQ(AR_OK, holder->DeleteFile("a"));
    ASSERT_EQ(AR_OK, holder->AddFile((dir / "a").c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(0, waitpid(pid, &status, WNOHANG)) << "the other writer did not wait";
    const Bytes written = ReadAll(arc);
    holder.reset();
    EXPECT_EQ(0, ExitOf(pid)) << "the other writer did not find the archive changed";
    EXPECT_EQ(written, ReadAll(arc));
}

// A rewrite through a link replaces the file the link points to, keeps the backup beside it,
// and the link stays a link; so does the first write of a new archive in a linked folder.
TEST_F(ConcurrentTest, ARewriteThroughALinkReplacesItsTarget) {
    const std::string linked = dir / "linked";
    fs::create_directories(linked);
    fs::create_symlink(arc, linked + "/l.tzr");
    ArcRootPtr root = arctest::Open(linked + "/l.tzr");
    ASSERT_TRUE(root);
    EXPECT_EQ(fs::canonical(arc).string(), root->GetPath());
    ASSERT_EQ(AR_OK, root->AddFile((dir / "new").c_str()));
    EXPECT_TRUE(fs::is_symlink(linked + "/l.tzr"));
    EXPECT_EQ((std::set<std::string>{"l.tzr"}), Listing(linked));
    arctest::ReopenEqual(arc, *root);
    ArcRootPtr before = arctest::Open(arc + ".bak");
    ASSERT_TRUE(before);
    EXPECT_EQ(nullptr, before->FindFile("new"));

    fs::create_directory_symlink(out, dir / "outlink");
    ArcRootPtr made = arctest::NewRoot(dir / "outlink/n.tzr");
    ASSERT_EQ(AR_OK, made->AddFile((dir / "new").c_str()));
    EXPECT_TRUE(fs::is_regular_file(out + "/n.tzr"));
    EXPECT_TRUE(fs::is_symlink(dir / "outlink"));
}

// A rewrite keeps the previous file's mode, group bits too. An archive this user may not write
// is refused before anything is written: tried directly, or in a child that gave up the right
// to override file modes when the tests run with it.
TEST_F(ConcurrentTest, ARewriteKeepsTheModeAndRefusesAnArchiveItMayNotWrite) {
    for (const fs::perms mode : {fs::perms(0640), fs::perms(0444), fs::perms(0440)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ArcRootPtr root = arctest::Open(arc);
        fs::permissions(arc, mode);
        const bool mayWrite = ::access(arc.c_str(), W_OK) == 0;
        const Bytes before = ReadAll(arc);
        const int rc = root->AddFile((dir / "new").c_str());
        if (mayWrite) {
            ASSERT_EQ(AR_OK, rc);
            EXPECT_EQ(mode, fs::status(arc).permissions() & fs::perms::mask);
            ASSERT_EQ(AR_OK, root->DeleteFile("new"));
        } else {
            EXPECT_EQ(AR_NOT_WRITABLE, rc);
            EXPECT_EQ(before, ReadAll(arc));
        }
        fs::permissions(arc, fs::perms(0600));
    }
    if (::geteuid() != 0)
        return;
    // As root every access check passes: refusal is shown by a child running as nobody, in a
    // folder it may write, on an archive it may read but not write.
    fs::permissions(dir.path(), fs::perms(0777));
    fs::permissions(dir / "new", fs::perms(0644));
    fs::permissions(arc, fs::perms(0444));
    const Bytes before = ReadAll(arc);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(2);
        ArcRootPtr root = arctest::Open(arc);
        if (!root)
            _exit(3);
        _exit(root->AddFile((dir / "new").c_str()) == AR_NOT_WRITABLE ? 0 : 1);
    }
    EXPECT_EQ(0, ExitOf(pid));
    EXPECT_EQ(before, ReadAll(arc));
    EXPECT_EQ((std::set<std::string>{"a", "a.tzr", "a.tzr.bak", "F", "keep", "new", "out"}),
              Listing(dir.path()));
}

// Every name a rewrite makes beside the archive (A.XXXXXX, its ".bak", A.bak) must fit as a
// folder entry, checked before anything is written: a name of 244 bytes leaves room for them,
// one of 245 fails at once, for a new archive and for one that exists.
TEST_F(ConcurrentTest, NamesThatWouldNotFitFailBeforeAnythingIsWritten) {
    const std::string room = dir / "names";
    fs::create_directories(room);
    for (const std::size_t length : {244u, 245u}) {
        SCOPED_TRACE(length);
        const std::string path = room + "/" + std::string(length - 4, 'n') + ".tzr";
        const int want = length == 244 ? AR_OK : AR_PATH_TOO_LONG;
        ArcRootPtr made = arctest::NewRoot(path);
        EXPECT_EQ(want, made->AddFile((dir / "new").c_str()));
        EXPECT_EQ(length == 244 ? 1u : 0u, Listing(room).size());

        fs::copy_file(arc, path, fs::copy_options::overwrite_existing);
        ArcRootPtr root = arctest::Open(path);
        ASSERT_TRUE(root);
        EXPECT_EQ(want, root->AddFile((dir / "new").c_str()));
        EXPECT_EQ(want, root->DeleteFile("a"));
        EXPECT_EQ(length == 244 ? 2u : 1u, Listing(room).size()) << "archive and backup only";
        fs::remove_all(room);
        fs::create_directories(room);
    }
}

// Trees built on several threads at once and freed on others: every entry has a place of its
// own while it lives, whatever the other threads make and free meanwhile, also once the threads
// that freed entries have ended.
TEST(EntryPool, TreesOfManyThreadsKeepEveryEntryApart) {
    constexpr int kThreads = 4;
    constexpr int kEntries = 3000; // more than a thread takes or keeps at once
    const TempDir dir;
    auto name = [](int tree, int i) { return std::to_string(tree) + "/" + std::to_string(i); };
    auto build = [&](int tree) {
        ArcRootPtr root = arctest::NewRoot(dir / "a.tzr");
        for (int i = 0; i < kEntries; ++i)
            arctest::AddFileEntry(*root, name(tree, i).c_str(), i);
        return root;
    };
    // Each entry as it was made, and at a place no other live entry holds.
    auto check = [&](const std::vector<ArcRootPtr>& roots, int first) {
        std::set<const void*> places;
        for (std::size_t t = 0; t < roots.size(); ++t) {
            const FileList& files = roots[t]->Files();
            ASSERT_EQ(std::size_t{kEntries}, files.size());
            for (int i = 0; i < kEntries; ++i) {
                ASSERT_EQ(name(first + static_cast<int>(t), i), files[i]->GetName());
                ASSERT_EQ(i, files[i]->GetSize());
                ASSERT_TRUE(places.insert(files[i].get()).second)
                    << name(first + static_cast<int>(t), i);
            }
        }
    };
    std::vector<ArcRootPtr> roots(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { roots[t] = build(t); });
        for (std::thread& thread : threads)
            thread.join();
    }
    check(roots, 0);
    // Each thread frees another thread's tree and builds one of its own, at once.
    std::vector<ArcRootPtr> next(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                roots[(t + 1) % kThreads].reset();
                next[t] = build(kThreads + t);
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    check(next, kThreads);
    // Freed on threads that end then; the places they held serve this thread's trees.
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { next[t].reset(); });
        for (std::thread& thread : threads)
            thread.join();
    }
    std::vector<ArcRootPtr> last;
    for (int t = 0; t < kThreads; ++t)
        last.push_back(build(t));
    check(last, 0);
}

} // namespace
