// Failures at every raw call of a rewrite: each one fails the operation and leaves the archive,
// its backup, the folder, the open descriptors and the tree in memory as they were, and the
// next operation works.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ArcTestUtil.h"
#include "engine/Archive.h"
#include "stream/FaultInjector.h"

namespace {

using arctest::Bytes;
using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::WriteAll;

// Every content of a tree in tree order, by its path in the archive.
using ContentList = std::vector<std::pair<std::string, Bytes>>;

template <class Node>
void CollectContents(CArcRoot& root, Node& node, const std::string& prefix, ContentList& out) {
    for (const auto& folder : node.Folders())
        CollectContents(root, *folder, prefix + folder->GetName() + "/", out);
    for (const auto& file : node.Files())
        out.emplace_back(prefix + file->GetName(),
                         arctest::ReadContent(root, *file).value_or(Bytes{0xEE, 0xEE}));
}

ContentList ContentsOf(CArcRoot& root) {
    ContentList out;
    CollectContents(root, root, "", out);
    return out;
}

std::size_t EntriesBelow(const CArcFolder& folder) {
    std::size_t n = folder.Files().size() + folder.Folders().size();
    for (const auto& sub : folder.Folders())
        n += EntriesBelow(*sub);
    return n;
}

using testutil::Listing;

// The raw call kinds an operation can meet.
constexpr FaultKind kKinds[] = {
    FaultKind::Open,   FaultKind::Read,   FaultKind::Write, FaultKind::Seek, FaultKind::Sync,
    FaultKind::Rename, FaultKind::Remove, FaultKind::Link,  FaultKind::Copy, FaultKind::MakeDir,
    FaultKind::List,   FaultKind::Lock,   FaultKind::Stat};

const char* KindName(FaultKind kind) {
    static const char* const names[] = {"Open",   "Read",   "Write", "Seek", "Sync",
                                        "Rename", "Remove", "Link",  "Copy", "MakeDir",
                                        "List",   "Lock",   "Stat"};
    return names[static_cast<int>(kind)];
}

struct Operation {
    const char* name;
    bool onEmptyArchive; // the first add of a new archive: no file on disk before it
    std::function<int(CArcRoot&, const std::string& src)> run;
    const char* passwordAfter = arctest::kPassword; // what opens the new version
};

const Operation kOperations[] = {
    {"AddFile", false,
     [](CArcRoot& r, const std::string& src) { return r.AddFile((src + "/p").c_str()); }},
    {"AddFolder", false,
     [](CArcRoot& r, const std::string& src) { return r.AddFolder((src + "/tree").c_str()); }},
    {"AddFileToFolder", false,
     [](CArcRoot& r, const std::string& src) {
         return r.GetFolder(0)->AddFile((src + "/p").c_str());
     }},
    {"DeleteFile", false, [](CArcRoot& r, const std::string&) { return r.DeleteFile("b"); }},
    {"DeleteFolder", false, [](CArcRoot& r, const std::string&) { return r.DeleteFolder("F"); }},
    {"AddPaths", false,
     [](CArcRoot& r, const std::string& src) {
         return r.AddPaths({src + "/p", src + "/tree"}, nullptr);
     }},
    {"DeleteEntries", false,
     [](CArcRoot& r, const std::string&) {
         return r.DeleteEntries({{"b", false, nullptr}, {"F", true, nullptr}}, nullptr);
     }},
    {"CheckIn", false,
     [](CArcRoot& r, const std::string& src) {
         // The copy lies outside the archive's folder, beside the disk sources.
         const std::string folder = src + "/../copies";
         std::filesystem::remove_all(folder);
         std::filesystem::create_directory(folder);
         CArcItem* a = r.FindFile("a");
         if (const int rc = a->CheckOut(folder.c_str()); rc != AR_OK)
             return rc;
         testutil::WriteAll(a->GetCheckOutPath(), RandomBytes(3000, 13));
         return a->CheckIn();
     }},
    {"ChangePassword", false,
     [](CArcRoot& r, const std::string&) { return r.Container().ChangePassword("another1"); },
     "another1"},
    {"FirstAdd", true,
     [](CArcRoot& r, const std::string& src) { return r.AddFolder((src + "/tree").c_str()); }},
};

// The disk files the operations read, and an archive built from them that already has a
// backup; each run starts from a copy of its two files.
class RewriteFaultTest : public ::testing::TestWithParam<arctest::ArchiveKind> {
protected:
    void SetUp() override {
        fault::Reset();
        Put("p", RandomBytes(20000, 1));
        Put("tree/sub/deep", RandomBytes(9000, 2));
        Put("tree/empty-file", {});
        Put("tree/odd", RandomBytes(8193, 3));
        std::filesystem::create_directories(m_src + "/tree/empty-folder");
        Put("F/x", RandomBytes(9000, 4));
        Put("F/G/y", RandomBytes(100, 5));
        Put("a", RandomBytes(8192, 6));
        Put("b", RandomBytes(17, 7));
        Put("c", {});
        Put("small", RandomBytes(33, 8));

        const std::string arc = m_base / "a.tzr";
        ArcRootPtr root = arctest::NewRoot(arc, GetParam().format);
        ASSERT_EQ(AR_OK, root->AddFolder((m_src + "/F").c_str()));
        for (const char* name : {"a", "b", "c"})
            ASSERT_EQ(AR_OK, root->AddFile((m_src + "/" + name).c_str()));
        m_arc0 = ReadAll(arc);
        m_bak0 = ReadAll(arc + ".bak");
        m_contents0 = ContentsOf(*root);
    }

    void TearDown() override { fault::Reset(); }

    void Put(const std::string& relative, const Bytes& content) {
        testutil::WriteAllMakingFolders(m_src + "/" + relative, content);
    }

    // The archive of one run in a folder of its own, as it stood before the operation.
    ArcRootPtr Prepare(const testutil::TempDir& run, const Operation& op) {
        if (op.onEmptyArchive)
            return arctest::NewRoot(run / "a.tzr", GetParam().format);
        WriteAll(run / "a.tzr", m_arc0);
        WriteAll(run / "a.tzr.bak", m_bak0);
        ArcRootPtr root = arctest::Open(run / "a.tzr");
        EXPECT_TRUE(root);
        return root;
    }

    // The archive the runs start from, grown by a change (which gives it a backup).
    void Grow(const std::function<int(CArcRoot&)>& change) {
        testutil::TempDir base;
        WriteAll(base / "a.tzr", m_arc0);
        ArcRootPtr root = arctest::Open(base / "a.tzr");
        ASSERT_TRUE(root);
        ASSERT_EQ(AR_OK, change(*root));
        m_bak0 = ReadAll(base / "a.tzr.bak");
        m_arc0 = ReadAll(base / "a.tzr");
        m_contents0 = ContentsOf(*root);
    }

    // Everything as before the failed operation, and the next operation works.
    void ExpectRestored(const testutil::TempDir& run, const Operation& op, CArcRoot& root,
                        int descriptors) {
        const std::string arc = run / "a.tzr";
        if (op.onEmptyArchive) {
            EXPECT_TRUE(Listing(run.path()).empty()) << "no archive, no backup, no temporary";
            EXPECT_TRUE(root.IsEmpty());
            EXPECT_TRUE(arctest::TreesEqual(root, *arctest::NewRoot(arc, GetParam().format)));
        } else {
            EXPECT_EQ(m_arc0, ReadAll(arc)) << "archive differs from the version before";
            EXPECT_EQ(m_bak0, ReadAll(arc + ".bak")) << "backup differs from the one before";
            EXPECT_EQ((std::set<std::string>{"a.tzr", "a.tzr.bak"}), Listing(run.path()));
            ArcRootPtr stored = arctest::Open(arc);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(arctest::TreesEqual(root, *stored));
            EXPECT_EQ(m_contents0, ContentsOf(root)) << "the tree reads back other contents";
        }
        EXPECT_EQ(descriptors, testutil::OpenDescriptorCount()) << "a descriptor was left open";

        ASSERT_EQ(AR_OK, root.AddFile((m_src + "/small").c_str())) << "the next add fails";
        ArcRootPtr after = arctest::Open(arc);
        ASSERT_TRUE(after);
        EXPECT_TRUE(arctest::TreesEqual(root, *after));
        ContentList expected = op.onEmptyArchive ? ContentList{} : m_contents0;
        expected.emplace_back("small", ReadAll(m_src + "/small"));
        EXPECT_EQ(expected, ContentsOf(*after));
    }

    // After a rewrite whose old backup was not freed: the new version (the bytes of the clean
    // run's, or where a format writes other bytes each run, its tree and contents), the version
    // before as the backup, and one spare name beside them that holds the old backup.
    void ExpectSpareLeft(const testutil::TempDir& run, const Bytes& newVersion,
                         const CArcRoot& live, const ContentList& newContents,
                         const char* password) {
        const std::string arc = run / "a.tzr";
        if (GetParam().sameBytesEachRun) {
            EXPECT_EQ(newVersion, ReadAll(arc));
        } else {
            ArcRootPtr stored = arctest::Open(arc, password);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(arctest::TreesEqual(live, *stored));
            EXPECT_EQ(newContents, ContentsOf(*stored));
        }
        EXPECT_EQ(m_arc0, ReadAll(arc + ".bak"));
        std::set<std::string> names = Listing(run.path());
        names.erase("a.tzr");
        names.erase("a.tzr.bak");
        ASSERT_EQ(1u, names.size());
        const std::string spare = *names.begin();
        EXPECT_EQ(".old", spare.substr(spare.size() - 4));
        EXPECT_EQ(m_bak0, ReadAll(run / spare));
    }

    testutil::TempDir m_base;
    std::string m_src = m_base / "src";
    Bytes m_arc0;
    Bytes m_bak0;
    ContentList m_contents0;
};

TEST_P(RewriteFaultTest, EveryFailingRawCallLeavesEverythingAsBefore) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        long counts[std::size(kKinds)] = {};
        long total = 0;
        Bytes newVersion;
        ContentList newContents;
        {
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, op);
            ASSERT_TRUE(root);
            fault::Reset();
            ASSERT_EQ(AR_OK, op.run(*root, m_src)) << "clean run";
            for (std::size_t k = 0; k < std::size(kKinds); ++k)
                total += counts[k] = fault::Count(kKinds[k]);
            ASSERT_EQ(fault::Count(FaultKind::Any), total) << "a raw call of no listed kind";
            newVersion = ReadAll(run / "a.tzr");
            newContents = ContentsOf(*root);
        }
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            // A folder that cannot be listed is added without children: no failure.
            if (kKinds[k] == FaultKind::List)
                continue;
            for (long n = 1; n <= counts[k]; ++n) {
                SCOPED_TRACE(std::string(KindName(kKinds[k])) + " #" + std::to_string(n));
                testutil::TempDir run;
                ArcRootPtr root = Prepare(run, op);
                ASSERT_TRUE(root);
                const int descriptors = testutil::OpenDescriptorCount();
                fault::Arm(kKinds[k], n);
                const int rc = op.run(*root, m_src);
                fault::Disarm();
                if (kKinds[k] == FaultKind::Remove && rc == AR_OK && !op.onEmptyArchive) {
                    // Freeing the old backup is the one step after the commit: the rewrite is
                    // complete, and the spare name that still holds it goes with the next one.
                    ExpectSpareLeft(run, newVersion, *root, newContents, op.passwordAfter);
                    ASSERT_EQ(AR_OK, root->AddFile((m_src + "/small").c_str()));
                    EXPECT_EQ((std::set<std::string>{"a.tzr", "a.tzr.bak"}), Listing(run.path()));
                } else {
                    EXPECT_NE(AR_OK, rc);
                    ExpectRestored(run, op, *root, descriptors);
                }
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

// An observer that asks to stop at its nth progress call (never when n is 0), and counts calls.
class StopAtCall : public CArcObserver {
public:
    explicit StopAtCall(long n) : m_stopAt(n) {}
    bool OnProgress(std::int64_t, std::int64_t) override { return ++calls != m_stopAt; }
    long calls = 0;

private:
    long m_stopAt;
};

// Operations that move contents of more than one progress step, so that stops come also in the
// middle of a content.
const Operation kLongOperations[] = {
    {"AddFile", false,
     [](CArcRoot& r, const std::string& src) { return r.AddFile((src + "/big2").c_str()); }},
    {"AddPaths", false,
     [](CArcRoot& r, const std::string& src) {
         return r.AddPaths({src + "/p", src + "/tree", src + "/big2"}, nullptr);
     }},
    {"AddPathsToFolder", false,
     [](CArcRoot& r, const std::string& src) {
         return r.GetFolder(0)->AddPaths({src + "/big2", src + "/tree"}, nullptr);
     }},
    {"DeleteFile", false, [](CArcRoot& r, const std::string&) { return r.DeleteFile("b"); }},
    {"DeleteEntries", false,
     [](CArcRoot& r, const std::string&) {
         return r.DeleteEntries({{"F", true, nullptr}, {"a", false, nullptr}}, nullptr);
     }},
    {"CheckOutAndIn", false,
     [](CArcRoot& r, const std::string& src) {
         // The copy lies outside the archive's folder, beside the disk sources.
         const std::string folder = src + "/../copies";
         std::filesystem::remove_all(folder);
         std::filesystem::create_directory(folder);
         CArcItem* big = r.FindFile("big");
         if (int rc = big->CheckOut(folder.c_str()); rc != AR_OK)
             return rc;
         std::filesystem::resize_file(big->GetCheckOutPath(), 3 * ARC_PROGRESS_STEP + 1);
         return big->CheckIn();
     }},
    {"FirstAdd", true,
     [](CArcRoot& r, const std::string& src) {
         return r.AddPaths({src + "/tree", src + "/big2"}, nullptr);
     }},
};

// A stop at every progress call of an operation ends it with AR_CANCELLED and leaves the
// archive, its backup, the folder and the tree as they were; the next operation works.
TEST_P(RewriteFaultTest, AStopAtEveryProgressCallLeavesEverythingAsBefore) {
    Put("big", RandomBytes(2 * ARC_PROGRESS_STEP + ARC_PROGRESS_STEP / 2 + 3, 11));
    Put("big2", RandomBytes(ARC_PROGRESS_STEP + ARC_PROGRESS_STEP / 2 + 7, 12));
    // The starting archive holds a content of several steps, and a backup.
    Grow([&](CArcRoot& root) { return root.AddFile((m_src + "/big").c_str()); });
    ASSERT_FALSE(HasFatalFailure());
    for (const Operation& op : kLongOperations) {
        SCOPED_TRACE(op.name);
        long calls = 0;
        {
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, op);
            ASSERT_TRUE(root);
            StopAtCall count(0);
            root->SetObserver(&count);
            ASSERT_EQ(AR_OK, op.run(*root, m_src)) << "clean run";
            root->SetObserver(nullptr);
            calls = count.calls;
            EXPECT_GE(calls, 3) << "told at the start, within the contents and at the end";
        }
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("stop at call " + std::to_string(n));
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, op);
            ASSERT_TRUE(root);
            const int descriptors = testutil::OpenDescriptorCount();
            StopAtCall stop(n);
            root->SetObserver(&stop);
            const int rc = op.run(*root, m_src);
            root->SetObserver(nullptr);
            EXPECT_EQ(AR_CANCELLED, rc);
            EXPECT_EQ(n, stop.calls) << "the observer was asked again after it said stop";
            ExpectRestored(run, op, *root, descriptors);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// An archive of a thousand entries has its records written on a thread of their own while
// the contents are carried beside them: a failure of any raw call on either side, and a stop
// while carrying, leave everything as before, and a failed write reports its own error number.
TEST_P(RewriteFaultTest, FailuresBesideRecordsWrittenOnTheirOwnThreadLeaveEverythingAsBefore) {
    if (GetParam().format.version != 1)
        GTEST_SKIP() << "format 1 writes its records so";
    for (int d = 0; d < 4; ++d)
        for (int i = 0; i < 250; ++i)
            Put("many/d" + std::to_string(d) + "/f" + std::to_string(i),
                RandomBytes(static_cast<std::size_t>(i % 61), static_cast<std::uint32_t>(i)));
    Grow([&](CArcRoot& root) { return root.AddFolder((m_src + "/many").c_str()); });
    ASSERT_FALSE(HasFatalFailure());
    for (const Operation* op : {&kOperations[0], &kOperations[3]}) {
        SCOPED_TRACE(op->name);
        long counts[std::size(kKinds)] = {};
        long calls = 0;
        {
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, *op);
            ASSERT_TRUE(root);
            StopAtCall count(0);
            root->SetObserver(&count);
            fault::Reset();
            ASSERT_EQ(AR_OK, op->run(*root, m_src)) << "clean run";
            root->SetObserver(nullptr);
            for (std::size_t k = 0; k < std::size(kKinds); ++k)
                counts[k] = fault::Count(kKinds[k]);
            calls = count.calls;
        }
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            // Freeing the old backup comes after the commit (see the test of every call).
            if (kKinds[k] == FaultKind::List || kKinds[k] == FaultKind::Remove)
                continue;
            for (long n = 1; n <= counts[k]; ++n) {
                SCOPED_TRACE(std::string(KindName(kKinds[k])) + " #" + std::to_string(n));
                testutil::TempDir run;
                ArcRootPtr root = Prepare(run, *op);
                ASSERT_TRUE(root);
                const int descriptors = testutil::OpenDescriptorCount();
                FaultPlan plan;
                plan.kind = kKinds[k];
                plan.nth = n;
                plan.error = ENOSPC;
                fault::Arm(plan);
                const int rc = op->run(*root, m_src);
                fault::Disarm();
                EXPECT_NE(AR_OK, rc);
                if (kKinds[k] == FaultKind::Write || kKinds[k] == FaultKind::Copy) {
                    EXPECT_EQ(ENOSPC, root->Container().GetLastFailure().nError);
                }
                ExpectRestored(run, *op, *root, descriptors);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
        // Stops at the first carried content, within the contents and at the last one.
        for (long n : {2L, calls / 2, calls - 1}) {
            SCOPED_TRACE("stop at call " + std::to_string(n));
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, *op);
            ASSERT_TRUE(root);
            const int descriptors = testutil::OpenDescriptorCount();
            StopAtCall stop(n);
            root->SetObserver(&stop);
            EXPECT_EQ(AR_CANCELLED, op->run(*root, m_src));
            root->SetObserver(nullptr);
            ExpectRestored(run, *op, *root, descriptors);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A stopped extraction ends with AR_CANCELLED and writes nothing more; the archive is only read.
TEST_P(RewriteFaultTest, AStoppedExtractionEndsThere) {
    Put("big", RandomBytes(3 * ARC_PROGRESS_STEP, 11));
    testutil::TempDir run;
    ArcRootPtr root = Prepare(run, kOperations[0]);
    ASSERT_TRUE(root);
    ASSERT_EQ(AR_OK, root->AddFile((m_src + "/big").c_str()));
    const Bytes arc = ReadAll(run / "a.tzr");
    long calls = 0;
    {
        testutil::TempDir out;
        StopAtCall count(0);
        root->SetObserver(&count);
        ASSERT_EQ(AR_OK, root->ExtractAll(out.path().c_str()));
        calls = count.calls;
        EXPECT_GE(calls, 4);
    }
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("stop at call " + std::to_string(n));
        testutil::TempDir out;
        StopAtCall stop(n);
        root->SetObserver(&stop);
        EXPECT_EQ(AR_CANCELLED, root->ExtractAll(out.path().c_str()));
        EXPECT_EQ(n, stop.calls);
        if (n == 1) {
            EXPECT_TRUE(Listing(out.path()).empty()) << "stopped before the first file";
        }
        if (n < calls) {
            // Before the last call the last content is not complete: the stop came within it.
            const std::string last = out / "big";
            EXPECT_FALSE(std::filesystem::exists(last) &&
                         std::filesystem::file_size(last) == 3 * ARC_PROGRESS_STEP);
        }
    }
    root->SetObserver(nullptr);
    EXPECT_EQ(arc, ReadAll(run / "a.tzr"));
}

// The first add to an archive that deletions emptied writes it without a backup; every failing
// raw call, the folder flush after the new version took the name included, leaves the emptied
// archive and the backup as they were.
TEST_P(RewriteFaultTest, TheFirstAddToAnEmptiedArchiveKeepsItOnEveryFailure) {
    Bytes emptied;
    Bytes backup;
    {
        testutil::TempDir run;
        WriteAll(run / "a.tzr", m_arc0);
        ArcRootPtr root = arctest::Open(run / "a.tzr");
        ASSERT_TRUE(root);
        for (const char* name : {"a", "b", "c"})
            ASSERT_EQ(AR_OK, root->DeleteFile(name));
        ASSERT_EQ(AR_OK, root->DeleteFolder("F"));
        ASSERT_TRUE(root->IsEmpty());
        emptied = ReadAll(run / "a.tzr");
        backup = ReadAll(run / "a.tzr.bak");
    }
    auto prepare = [&](const testutil::TempDir& run) {
        WriteAll(run / "a.tzr", emptied);
        WriteAll(run / "a.tzr.bak", backup);
        return arctest::Open(run / "a.tzr");
    };
    long counts[std::size(kKinds)] = {};
    {
        testutil::TempDir run;
        ArcRootPtr root = prepare(run);
        ASSERT_TRUE(root);
        fault::Reset();
        ASSERT_EQ(AR_OK, root->AddFile((m_src + "/p").c_str()));
        for (std::size_t k = 0; k < std::size(kKinds); ++k)
            counts[k] = fault::Count(kKinds[k]);
        EXPECT_EQ(backup, ReadAll(run / "a.tzr.bak")) << "the first add made a backup";
    }
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        for (long n = 1; n <= counts[k]; ++n) {
            SCOPED_TRACE(std::string(KindName(kKinds[k])) + " #" + std::to_string(n));
            testutil::TempDir run;
            ArcRootPtr root = prepare(run);
            ASSERT_TRUE(root);
            fault::Arm(kKinds[k], n);
            const int rc = root->AddFile((m_src + "/p").c_str());
            fault::Disarm();
            EXPECT_NE(AR_OK, rc);
            EXPECT_EQ(emptied, ReadAll(run / "a.tzr")) << "the emptied archive is gone";
            EXPECT_EQ(backup, ReadAll(run / "a.tzr.bak"));
            EXPECT_EQ((std::set<std::string>{"a.tzr", "a.tzr.bak"}), Listing(run.path()));
            EXPECT_TRUE(root->IsEmpty());
            ASSERT_EQ(AR_OK, root->AddFile((m_src + "/small").c_str())) << "the next add fails";
            arctest::ReopenEqual(run / "a.tzr", *root);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A disk file that shrinks after the add measured it fails the add with AR_READ, alone or
// inside a folder, on a new archive and on one that holds entries.
TEST_P(RewriteFaultTest, AFileThatShrinksBeforeItIsWrittenFailsTheAdd) {
    class ShrinkAtFirstProgress : public CArcObserver {
    public:
        explicit ShrinkAtFirstProgress(std::string path) : m_path(std::move(path)) {}
        bool OnProgress(std::int64_t, std::int64_t) override {
            if (!m_path.empty())
                std::filesystem::resize_file(m_path, 100);
            m_path.clear();
            return true;
        }

    private:
        std::string m_path;
    };
    struct Case {
        const char* name;
        bool onEmptyArchive;
        bool folder;
    } cases[] = {{"file", false, false},
                 {"file, new archive", true, false},
                 {"inside a folder", false, true},
                 {"inside a folder, new archive", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir run;
        const Operation op{c.name, c.onEmptyArchive, {}};
        ArcRootPtr root = Prepare(run, op);
        ASSERT_TRUE(root);
        const std::string folder = run / "in";
        const std::string file = folder + "/shrinks";
        std::filesystem::create_directories(folder);
        WriteAll(file, RandomBytes(30000, 9));
        WriteAll(folder + "/stays", RandomBytes(10, 10));

        const int descriptors = testutil::OpenDescriptorCount();
        ShrinkAtFirstProgress shrink(file);
        root->SetObserver(&shrink);
        const int rc = c.folder ? root->AddFolder(folder.c_str()) : root->AddFile(file.c_str());
        root->SetObserver(nullptr);
        EXPECT_EQ(AR_READ, rc);
        std::filesystem::remove_all(folder);
        ExpectRestored(run, op, *root, descriptors);
    }
}

// The one raw call whose failure is no failure of the add: a folder that cannot be listed is
// recorded without children, and the archive describes exactly what was recorded.
TEST_P(RewriteFaultTest, AFolderThatCannotBeListedFailsTheAddAndIsReported) {
    testutil::TempDir run;
    ArcRootPtr root = Prepare(run, kOperations[1]);
    fault::Reset();
    ASSERT_EQ(AR_OK, root->AddFolder((m_src + "/tree").c_str()));
    const long lists = fault::Count(FaultKind::List);
    ASSERT_EQ(3, lists) << "tree, its two subfolders";
    // Listed in order: tree, tree/empty-folder, tree/sub.
    const std::string listed[] = {m_src + "/tree", m_src + "/tree/empty-folder",
                                  m_src + "/tree/sub"};
    struct CFailures final : CArcObserver {
        void OnEntryFailed(const char* diskPath, const ArFailure& failure) override {
            told.emplace_back(diskPath, failure.nCode);
        }
        std::vector<std::pair<std::string, int>> told;
    };
    for (const bool goOn : {false, true}) {
        for (long n = 1; n <= lists; ++n) {
            SCOPED_TRACE(std::to_string(n) + (goOn ? " going on" : ""));
            testutil::TempDir again;
            root = Prepare(again, kOperations[1]);
            const Bytes before = ReadAll(again / "a.tzr");
            CFailures seen;
            root->SetObserver(&seen);
            root->SetAddUnlisted(goOn);
            fault::Arm(FaultKind::List, n);
            const int rc = root->AddFolder((m_src + "/tree").c_str());
            fault::Disarm();
            ASSERT_EQ(1u, seen.told.size());
            EXPECT_EQ(listed[n - 1], seen.told[0].first);
            EXPECT_EQ(AR_READ, seen.told[0].second);
            if (!goOn) {
                EXPECT_EQ(AR_READ, rc);
                EXPECT_EQ(ArStep::Scan, root->GetLastFailure().step);
                EXPECT_EQ(listed[n - 1], root->GetLastFailure().strPath);
                EXPECT_EQ(before, ReadAll(again / "a.tzr"));
                continue;
            }
            // Asked to go on, the add takes what could be listed.
            ASSERT_EQ(AR_OK, rc);
            const std::size_t expected[] = {0, 5, 4};
            EXPECT_EQ(expected[n - 1], EntriesBelow(*root->GetFolder(1)));
            ArcRootPtr stored = arctest::Open(again / "a.tzr");
            ASSERT_TRUE(stored);
            EXPECT_TRUE(arctest::TreesEqual(*root, *stored));
        }
    }
}

// A file system without hard links: link fails with the given error on every call.
FaultPlan NoLinks(int error) {
    FaultPlan plan;
    plan.kind = FaultKind::Link;
    plan.nth = 1;
    plan.persistent = true;
    plan.error = error;
    return plan;
}

// Without hard links the rewrite moves the files by renames alone and ends as with them: the
// new version at the archive path, the version before as the backup, no other file left.
TEST_P(RewriteFaultTest, WithoutHardLinksARewriteKeepsTheVersionBeforeAsBackup) {
    for (const int error : {EPERM, EXDEV}) {
        for (const bool backupBefore : {true, false}) {
            for (const Operation& op : kOperations) {
                if (op.onEmptyArchive)
                    continue;
                SCOPED_TRACE(std::string(op.name) + (error == EPERM ? " EPERM" : " EXDEV") +
                             (backupBefore ? "" : ", no backup before"));
                testutil::TempDir run;
                ArcRootPtr root = Prepare(run, op);
                ASSERT_TRUE(root);
                const std::string arc = run / "a.tzr";
                if (!backupBefore)
                    std::filesystem::remove(arc + ".bak");
                fault::Arm(NoLinks(error));
                const int rc = op.run(*root, m_src);
                const long links = fault::Count(FaultKind::Link);
                fault::Reset();
                ASSERT_EQ(AR_OK, rc);
                EXPECT_EQ(1, links);
                EXPECT_EQ(m_arc0, ReadAll(arc + ".bak")) << "the backup is not the version before";
                EXPECT_EQ((std::set<std::string>{"a.tzr", "a.tzr.bak"}), Listing(run.path()));
                ArcRootPtr stored = arctest::Open(arc, op.passwordAfter);
                ASSERT_TRUE(stored);
                EXPECT_TRUE(arctest::TreesEqual(*root, *stored));
                EXPECT_EQ(ContentsOf(*root), ContentsOf(*stored));
            }
        }
    }
}

// Every raw call of such a rewrite that fails, the renames of the commit among them, leaves the
// archive and the backup as they were.
TEST_P(RewriteFaultTest, WithoutHardLinksEveryFailingCallLeavesEverythingAsBefore) {
    const Operation& op = kOperations[0];
    long counts[std::size(kKinds)] = {};
    {
        testutil::TempDir run;
        ArcRootPtr root = Prepare(run, op);
        ASSERT_TRUE(root);
        fault::Arm(NoLinks(EPERM));
        ASSERT_EQ(AR_OK, op.run(*root, m_src)) << "clean run";
        for (std::size_t k = 0; k < std::size(kKinds); ++k)
            counts[k] = fault::Count(kKinds[k]);
        fault::Reset();
    }
    ASSERT_GE(counts[5], 3) << "the backup aside, the archive to the backup, the new version in";
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        if (kKinds[k] == FaultKind::List || kKinds[k] == FaultKind::Link)
            continue;
        for (long n = 1; n <= counts[k]; ++n) {
            SCOPED_TRACE(std::string(KindName(kKinds[k])) + " #" + std::to_string(n));
            testutil::TempDir run;
            ArcRootPtr root = Prepare(run, op);
            ASSERT_TRUE(root);
            const int descriptors = testutil::OpenDescriptorCount();
            fault::Arm(NoLinks(EPERM));
            FaultPlan plan;
            plan.kind = kKinds[k];
            plan.nth = n;
            fault::Also(plan);
            const int rc = op.run(*root, m_src);
            fault::Reset();
            // The old backup is removed once the new version is in place; a failed removal
            // leaves a file behind but fails nothing.
            if (kKinds[k] == FaultKind::Remove && rc == AR_OK)
                continue;
            EXPECT_NE(AR_OK, rc);
            ExpectRestored(run, op, *root, descriptors);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RewriteFaultTest, ::testing::ValuesIn(arctest::kArchiveKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
