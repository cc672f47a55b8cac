// Format 2 end to end through the engine: a tree of several chunk sizes made, opened, extracted,
// changed and checked out and in; unchanged contents carried as their ciphertext; and the
// tamper table: every region of one small archive changed, cut or swapped gives its code at
// opening, or fails the one entry it touches, and nothing is written for a damaged entry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArcTestUtil.h"
#include "engine/ArcFormat2.h"
#include "stream/FaultInjector.h"
#include "support/TestUtil.h"

namespace {

using arctest::Bytes;
using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

// The cheapest password step the tests' engine allows: the suite stays fast.
const Argon2Params kCheap{64, 1, 1};

ArcNewFormat V2(const char* keyFile = nullptr) {
    ArcNewFormat kind;
    kind.version = 2;
    kind.kdf = kCheap;
    kind.keyFile = keyFile != nullptr ? keyFile : "";
    return kind;
}

ArcRootPtr NewV2(const std::string& path, const char* password = arctest::kPassword,
                 const char* keyFile = nullptr) {
    ArFailure failure;
    ArcRootPtr root(CreateArchive(path.c_str(), password, V2(keyFile), &failure));
    EXPECT_TRUE(root) << failure.nCode;
    return root;
}

ArcRootPtr OpenV2(const std::string& path, ArFailure& failure,
                  const char* password = arctest::kPassword, const char* keyFile = nullptr) {
    return ArcRootPtr(OpenArchive(path.c_str(), password, keyFile, &failure));
}

// Records the entries an extraction could not write.
class CFailures : public CArcObserver {
public:
    void OnEntryFailed(const char* diskPath, const ArFailure& failure) override {
        failed[std::filesystem::path(diskPath).filename().string()] = failure.nCode;
    }
    std::map<std::string, int> failed;
};

// The disk folder of the tests: docs/a.txt of three chunks, docs/b.txt and docs/c.txt of 100
// bytes each, top.bin of two chunks, empty.txt of none.
struct Sample {
    explicit Sample(const TempDir& dir) : disk(dir / "disk") {
        std::filesystem::create_directories(disk + "/docs");
        files["docs/a.txt"] = testutil::RandomBytes(2 * SEAL_CHUNK + 1000, 1);
        files["docs/b.txt"] = testutil::RandomBytes(100, 2);
        files["docs/c.txt"] = testutil::RandomBytes(100, 3);
        files["top.bin"] = testutil::RandomBytes(SEAL_CHUNK + 5, 4);
        files["empty.txt"] = {};
        for (const auto& [name, bytes] : files)
            WriteAll(disk + "/" + name, bytes);
    }
    std::vector<std::string> Paths() const {
        return {disk + "/docs", disk + "/top.bin", disk + "/empty.txt"};
    }
    std::string disk;
    std::map<std::string, Bytes> files;
};

// Extracts the whole archive into a new folder out: the entries that failed, and checks that
// every other one has its content and no failed one left a file.
std::map<std::string, int> ExtractAndCompare(CArcRoot& root, const Sample& sample,
                                             const std::string& out) {
    std::filesystem::create_directories(out);
    CFailures observer;
    root.SetObserver(&observer);
    EXPECT_EQ(root.ExtractAll(out.c_str()), AR_OK);
    root.SetObserver(nullptr);
    for (const auto& [name, bytes] : sample.files) {
        const std::string base = std::filesystem::path(name).filename().string();
        const std::string at = out + "/" + name;
        if (observer.failed.count(base) != 0)
            EXPECT_FALSE(std::filesystem::exists(at)) << name << " left behind";
        else
            EXPECT_EQ(ReadAll(at), bytes) << name;
    }
    return observer.failed;
}

const CArcFile* FindEntry(CArcRoot& root, const std::string& path) {
    CArcBranch* node = &root;
    std::string rest = path;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        node = node->FindFolder(rest.substr(0, slash).c_str());
        if (node == nullptr)
            return nullptr;
        rest = rest.substr(slash + 1);
    }
    return static_cast<const CArcFile*>(node->FindFile(rest.c_str()));
}

TEST(Format2, MadeOpenedExtractedAndChanged) {
    TempDir dir;
    const Sample sample(dir);
    const std::string path = dir / "a.tzr";
    {
        ArcRootPtr root = NewV2(path);
        ASSERT_EQ(root->AddPaths(sample.Paths(), nullptr), AR_OK);
        EXPECT_EQ(root->GetVersion(), 2);
    }
    const Bytes first = ReadAll(path);
    EXPECT_EQ(arctest::GetLE32(first, 0), 2);
    ArFailure failure;
    ArcRootPtr root = OpenV2(path, failure);
    ASSERT_TRUE(root) << failure.nCode;
    EXPECT_EQ(root->GetCipherType(), CIPHER_AES256_GCM);
    EXPECT_TRUE(ExtractAndCompare(*root, sample, dir / "out").empty());
    // Layout: contents from 448 on, each sealed, the index last.
    const CArcFile* a = FindEntry(*root, "docs/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetOffset(), 448);
    EXPECT_EQ(a->GetSize(), static_cast<std::int64_t>(sample.files.at("docs/a.txt").size()));

    // Deleting b.txt carries every other content as its ciphertext: a.txt stays where it is,
    // the ones after it move by b.txt's sealed length, byte for byte.
    const CArcFile* top = FindEntry(*root, "top.bin");
    const std::int64_t topAt = top->GetOffset();
    const Bytes topStored(first.begin() + topAt,
                          first.begin() + topAt + SealedLength(SEAL_CHUNK + 5));
    CArcFolder* docs = root->FindFolder("docs");
    ASSERT_EQ(docs->DeleteFile("b.txt"), AR_OK);
    const Bytes second = ReadAll(path);
    EXPECT_TRUE(std::equal(first.begin() + 448,
                           first.begin() + 448 + SealedLength(2 * SEAL_CHUNK + 1000),
                           second.begin() + 448));
    top = FindEntry(*root, "top.bin");
    EXPECT_EQ(top->GetOffset(), topAt - static_cast<std::int64_t>(SealedLength(100)));
    EXPECT_TRUE(std::equal(topStored.begin(), topStored.end(), second.begin() + top->GetOffset()));
    // The index is written anew under a new salt each time.
    EXPECT_NE(std::memcmp(first.data() + 32, second.data() + 32, SEAL_SALT), 0);
    // The backup is the first version, and still opens.
    EXPECT_EQ(ReadAll(path + ".bak"), first);

    // Check-out and check-in of an edited copy: a new salt, new ciphertext, the new content.
    CArcItem* c = docs->FindFile("c.txt");
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    ASSERT_EQ(c->CheckOut(tmp.c_str()), AR_OK);
    const Bytes edited = testutil::RandomBytes(SEAL_CHUNK * 2, 9);
    WriteAll(c->GetCheckOutPath(), edited);
    ASSERT_EQ(c->CheckIn(), AR_OK);
    root.reset();
    root = OpenV2(path, failure);
    ASSERT_TRUE(root) << failure.nCode << " " << static_cast<int>(failure.step) << " "
                      << failure.strDetail;
    Sample changed = sample;
    changed.files.erase("docs/b.txt");
    changed.files["docs/c.txt"] = edited;
    EXPECT_TRUE(ExtractAndCompare(*root, changed, dir / "out2").empty());
}

TEST(Format2, AFailedCheckInLeavesTheTreeAsTheFileHoldsIt) {
    TempDir dir;
    const Sample sample(dir);
    const std::string path = dir / "f.tzr";
    {
        ArcRootPtr root = NewV2(path);
        ASSERT_EQ(root->AddPaths(sample.Paths(), nullptr), AR_OK);
    }
    ArFailure failure;
    ArcRootPtr root = OpenV2(path, failure);
    ASSERT_TRUE(root);
    CArcFolder* docs = root->FindFolder("docs");
    CArcItem* c = docs->FindFile("c.txt");
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    ASSERT_EQ(c->CheckOut(tmp.c_str()), AR_OK);
    WriteAll(c->GetCheckOutPath(), testutil::RandomBytes(3 * SEAL_CHUNK, 8));
    const Bytes before = ReadAll(path);
    // The new version is written whole, its content and index included, and then fails to
    // reach the disk.
    fault::Arm(FaultKind::Sync, 1);
    EXPECT_NE(c->CheckIn(), AR_OK);
    fault::Reset();
    EXPECT_EQ(ReadAll(path), before);
    // The new content's salt and tag went with the version that was not committed: every
    // content still reads, and a later change carries them.
    ASSERT_EQ(c->UndoCheckOut(), AR_OK);
    EXPECT_TRUE(ExtractAndCompare(*root, sample, dir / "out").empty());
    ASSERT_EQ(docs->DeleteFile("b.txt"), AR_OK);
    root.reset();
    root = OpenV2(path, failure);
    ASSERT_TRUE(root);
    Sample after = sample;
    after.files.erase("docs/b.txt");
    EXPECT_TRUE(ExtractAndCompare(*root, after, dir / "out2").empty());
}

TEST(Format2, WrongPasswordAndKeyFile) {
    TempDir dir;
    WriteAll(dir / "key", testutil::RandomBytes(100, 5));
    WriteAll(dir / "other", testutil::RandomBytes(100, 6));
    const std::string path = dir / "k.tzr";
    {
        ArcRootPtr root = NewV2(path, arctest::kPassword, (dir / "key").c_str());
        ASSERT_EQ(root->Container().WriteNewArchive(RewriteSteps{}), AR_OK);
    }
    struct Case {
        const char* password;
        std::string keyFile;
        int rc;
    } const cases[] = {
        {arctest::kPassword, dir / "key", AR_OK},
        {arctest::kPassword, "", AR_WRONG_PASSWORD},            // the key file is needed
        {arctest::kPassword, dir / "other", AR_WRONG_PASSWORD}, // another key file
        {"secret13", dir / "key", AR_WRONG_PASSWORD},
    };
    for (const Case& c : cases) {
        ArFailure failure;
        ArcRootPtr root =
            OpenV2(path, failure, c.password, c.keyFile.empty() ? nullptr : c.keyFile.c_str());
        EXPECT_EQ(root ? AR_OK : failure.nCode, c.rc) << c.password << " " << c.keyFile;
    }
}

// The tamper table: one small archive, each case a change of its bytes and the outcome.
// Ranges of contents through one reader, in an order that goes back and forth between two
// contents (each under a key of its own) and around chunk boundaries: each gives the disk bytes
// and writes nothing past what it placed. With a chunk damaged, a range that needs it fails,
// and ranges of the other chunks still read.
TEST(Format2, RangesThroughOneReaderInAnyOrder) {
    TempDir dir;
    const Sample sample(dir);
    const std::string path = dir / "r.tzr";
    {
        ArcRootPtr root = NewV2(path);
        ASSERT_EQ(root->AddPaths(sample.Paths(), nullptr), AR_OK);
    }
    constexpr std::int64_t C = SEAL_CHUNK;
    struct Case {
        const char* file;
        std::int64_t offset;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"docs/a.txt", 0, 1},           {"top.bin", 0, SEAL_CHUNK},
        {"docs/a.txt", C - 1, 2},       {"top.bin", C, 5},
        {"docs/a.txt", 0, 3 * C},       {"top.bin", 3, SEAL_CHUNK + 2},
        {"docs/a.txt", C, SEAL_CHUNK},  {"docs/a.txt", 2 * C + 999, 10},
        {"docs/b.txt", 50, 1000},       {"docs/a.txt", C + 7, SEAL_CHUNK},
        {"top.bin", C + 5, 1},          {"docs/a.txt", 2 * C, 1000},
        {"empty.txt", 0, 10},           {"docs/a.txt", 1, 2 * SEAL_CHUNK},
        {"top.bin", 0, SEAL_CHUNK - 1}, {"docs/a.txt", 2 * C, 999},
    };
    auto read = [&](CArcRoot& root, CArcContentReader& reader, const Case& c, Bytes& out) {
        const CArcFile* f = FindEntry(root, c.file);
        EXPECT_NE(f, nullptr) << c.file;
        out.assign(c.length + 64, 0xEE);
        std::uint32_t got = 12345;
        const int rc =
            f == nullptr ? AR_NOT_FOUND : reader.ReadRange(*f, c.offset, out.data(), c.length, got);
        for (std::size_t i = got; rc == AR_OK && i < out.size(); ++i)
            if (out[i] != 0xEE) {
                ADD_FAILURE() << c.file << " at " << c.offset << ": byte " << i
                              << " written past the " << got << " placed";
                break;
            }
        out.resize(rc == AR_OK ? got : 0);
        return rc;
    };
    auto expected = [&](const Case& c) {
        const Bytes& all = sample.files.at(c.file);
        const auto from = std::min<std::size_t>(all.size(), c.offset);
        const auto to = std::min<std::size_t>(all.size(), c.offset + c.length);
        return Bytes(all.begin() + from, all.begin() + to);
    };
    std::int64_t secondChunk = 0;
    {
        ArFailure failure;
        ArcRootPtr root = OpenV2(path, failure);
        ASSERT_TRUE(root) << failure.nCode;
        std::unique_ptr<CArcContentReader> reader;
        ASSERT_EQ(root->Container().OpenContentReader(reader), AR_OK);
        for (int pass = 0; pass < 2; ++pass)
            for (const Case& c : cases) {
                Bytes out;
                ASSERT_EQ(read(*root, *reader, c, out), AR_OK) << c.file << " at " << c.offset;
                EXPECT_EQ(out, expected(c)) << c.file << " at " << c.offset << " +" << c.length;
            }
        secondChunk = FindEntry(*root, "docs/a.txt")->GetOffset() + SEAL_CHUNK + SEAL_TAG;
    }
    Bytes damaged = ReadAll(path);
    damaged.at(secondChunk + 100) ^= 0x10;
    WriteAll(path, damaged);
    ArFailure failure;
    ArcRootPtr root = OpenV2(path, failure);
    ASSERT_TRUE(root) << failure.nCode;
    std::unique_ptr<CArcContentReader> reader;
    ASSERT_EQ(root->Container().OpenContentReader(reader), AR_OK);
    for (const Case& c : cases) {
        const bool needsIt =
            std::string(c.file) == "docs/a.txt" && c.offset < 2 * C && c.offset + c.length > C;
        Bytes out;
        const int rc = read(*root, *reader, c, out);
        if (needsIt) {
            EXPECT_EQ(rc, AR_DAMAGED) << c.file << " at " << c.offset << " +" << c.length;
        } else {
            ASSERT_EQ(rc, AR_OK) << c.file << " at " << c.offset;
            EXPECT_EQ(out, expected(c)) << c.file << " at " << c.offset << " +" << c.length;
        }
    }
}

TEST(Format2, TamperTable) {
    TempDir dir;
    const Sample sample(dir);
    const std::string path = dir / "t.tzr";
    {
        ArcRootPtr root = NewV2(path);
        ASSERT_EQ(root->AddPaths(sample.Paths(), nullptr), AR_OK);
    }
    const Bytes good = ReadAll(path);
    // Another archive under the same password, for its slot.
    {
        ArcRootPtr other = NewV2(dir / "other.tzr");
        ASSERT_EQ(other->Container().WriteNewArchive(RewriteSteps{}), AR_OK);
    }
    const Bytes other = ReadAll(dir / "other.tzr");

    std::map<std::string, std::pair<std::int64_t, std::int64_t>> at; // entry -> offset, stored
    std::int64_t indexAt = 0;
    {
        ArFailure failure;
        ArcRootPtr root = OpenV2(path, failure);
        ASSERT_TRUE(root);
        for (const auto& [name, bytes] : sample.files) {
            const CArcFile* f = FindEntry(*root, name);
            ASSERT_NE(f, nullptr) << name;
            at[name] = {f->GetOffset(), static_cast<std::int64_t>(SealedLength(bytes.size()))};
        }
        indexAt = static_cast<std::int64_t>(Format2Of(*root)->Header().nIndexOffset);
    }
    const std::int64_t stored = SEAL_CHUNK + SEAL_TAG;
    const std::int64_t a = at["docs/a.txt"].first;

    auto flip = [](std::int64_t pos) { return [pos](Bytes& b) { b.at(pos) ^= 0x04; }; };
    auto recheck = [](Bytes& b) {
        std::uint8_t check[SHA256_SIZE];
        ASSERT_EQ(CSha256::Digest(b.data(), F2_CHECK_AT, check), CRYPTO_OK);
        std::memcpy(b.data() + F2_CHECK_AT, check, sizeof check);
    };
    auto forged = [&](std::function<void(Bytes&)> change) {
        return [change, recheck](Bytes& b) {
            change(b);
            recheck(b);
        };
    };
    auto put32 = [](std::int64_t pos, std::uint32_t v) {
        return [pos, v](Bytes& b) {
            for (int i = 0; i < 4; ++i)
                b.at(pos + i) = static_cast<std::uint8_t>(v >> (8 * i));
        };
    };
    auto cut = [](std::int64_t length) { return [length](Bytes& b) { b.resize(length); }; };
    auto swap = [](std::int64_t x, std::int64_t y, std::int64_t n) {
        return [x, y, n](Bytes& b) {
            std::swap_ranges(b.begin() + x, b.begin() + x + n, b.begin() + y);
        };
    };
    struct Case {
        std::string what;
        std::function<void(Bytes&)> change;
        int open;                     // the code of opening
        std::vector<std::string> bad; // with AR_OK: the entries whose reads fail
        const char* password = arctest::kPassword;
    };
    std::vector<Case> cases = {
        {"version 3", put32(0, 3), AR_NOT_ARCHIVE, {}},
        {"header length", flip(4), AR_NOT_ARCHIVE, {}},
        {"AEAD", flip(8), AR_NOT_ARCHIVE, {}},
        {"slot count", flip(9), AR_NOT_ARCHIVE, {}},
        {"flags", flip(10), AR_NOT_ARCHIVE, {}},
        {"chunk size", flip(13), AR_NOT_ARCHIVE, {}},
        {"index offset", flip(16), AR_DAMAGED, {}},
        {"index length", flip(24), AR_DAMAGED, {}},
        {"index salt", flip(40), AR_DAMAGED, {}},
        {"index last tag", flip(50), AR_DAMAGED, {}},
        {"slot 0 kind", flip(64), AR_DAMAGED, {}},
        {"slot 0 cost", flip(68), AR_DAMAGED, {}},
        {"slot 0 salt", flip(80), AR_DAMAGED, {}},
        {"slot 0 wrapped key", flip(100), AR_DAMAGED, {}},
        {"slot 0 tag", flip(140), AR_DAMAGED, {}},
        {"slot 3 (empty)", flip(370), AR_DAMAGED, {}},
        {"header check", flip(390), AR_DAMAGED, {}},
        {"header tag", flip(440), AR_DAMAGED, {}},
        {"forged: index offset", forged(flip(17)), AR_DAMAGED, {}},
        {"forged: index salt", forged(flip(33)), AR_DAMAGED, {}},
        {"forged: slot 0 salt", forged(flip(81)), AR_WRONG_PASSWORD, {}},
        {"forged: slot 0 wrapped key", forged(flip(97)), AR_WRONG_PASSWORD, {}},
        {"forged: 100 GiB of memory", forged(put32(68, 100u << 20)), AR_KDF_LIMITS, {}},
        {"forged: a thousand passes", forged(put32(72, 1000)), AR_KDF_LIMITS, {}},
        {"forged: slot kind 7", forged(put32(64, 7 | (1 << 8))), AR_KDF_LIMITS, {}},
        {"slot copied from another archive",
         forged([&](Bytes& b) {
             std::copy(other.begin() + F2_SLOTS_AT, other.begin() + F2_SLOTS_AT + F2_SLOT_SIZE,
                       b.begin() + F2_SLOTS_AT);
         }),
         AR_DAMAGED,
         {}},
        {"wrong password", [](Bytes&) {}, AR_WRONG_PASSWORD, {}, "secret13"},
        {"index: first byte", flip(indexAt), AR_DAMAGED, {}},
        {"index: its tag", flip(static_cast<std::int64_t>(good.size()) - 1), AR_DAMAGED, {}},
        {"index: cut inside", cut(static_cast<std::int64_t>(good.size()) - 7), AR_DAMAGED, {}},
        {"index: cut before it", cut(indexAt), AR_DAMAGED, {}},
        {"a byte appended", [](Bytes& b) { b.push_back(0); }, AR_DAMAGED, {}},
        {"a.txt: first chunk", flip(a + 3), AR_OK, {"a.txt"}},
        {"a.txt: middle chunk", flip(a + stored + 100), AR_OK, {"a.txt"}},
        {"a.txt: last chunk", flip(a + 2 * stored + 10), AR_OK, {"a.txt"}},
        {"a.txt: a tag", flip(a + stored - 1), AR_OK, {"a.txt"}},
        {"a.txt: chunks 0 and 1 swapped", swap(a, a + stored, stored), AR_OK, {"a.txt"}},
        {"b.txt and c.txt swapped",
         swap(at["docs/b.txt"].first, at["docs/c.txt"].first, at["docs/b.txt"].second),
         AR_OK,
         {"b.txt", "c.txt"}},
        {"empty.txt: its tag", flip(at["empty.txt"].first + 5), AR_OK, {"empty.txt"}},
        {"top.bin: last chunk", flip(at["top.bin"].first + stored + 2), AR_OK, {"top.bin"}},
    };
    // The file cut at every chunk boundary of the contents.
    for (const auto& [name, place] : at)
        for (std::int64_t boundary = place.first; boundary < place.first + place.second;
             boundary += stored)
            cases.push_back({"cut at " + name + " +" + std::to_string(boundary - place.first),
                             cut(boundary),
                             AR_DAMAGED,
                             {}});
    ASSERT_GE(cases.size(), 30u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.change(bytes);
        WriteAll(path, bytes);
        const auto before = testutil::Listing(dir.path());
        ArFailure failure;
        ArcRootPtr root = OpenV2(path, failure, c.password);
        EXPECT_EQ(root ? AR_OK : failure.nCode, c.open);
        if (root && c.open == AR_OK) {
            const std::string out = dir / "out";
            std::filesystem::remove_all(out);
            std::map<std::string, int> failed = ExtractAndCompare(*root, sample, out);
            std::map<std::string, int> want;
            for (const std::string& name : c.bad)
                want[name] = AR_DAMAGED;
            EXPECT_EQ(failed, want);
            std::filesystem::remove_all(out);
            // A change refuses to carry a damaged content into a new version.
            if (!c.bad.empty()) {
                const auto listed = testutil::Listing(dir.path());
                EXPECT_NE(root->AddPaths({sample.disk + "/docs/b.txt"}, nullptr), AR_OK);
                EXPECT_EQ(ReadAll(path), bytes);
                EXPECT_EQ(testutil::Listing(dir.path()), listed);
            }
        }
        root.reset();
        // Opening wrote nothing: no file came or went, the archive is as it was.
        EXPECT_EQ(testutil::Listing(dir.path()), before);
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

} // namespace
