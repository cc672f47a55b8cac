// The sealed message: what is written reads back by chunk number, in order and in pieces of
// any length; and every change to the stored bytes (a flipped byte, a cut, chunks swapped or
// repeated, another key, salt or kind, a last tag other than the index's) is refused at the
// chunk it touches while the other chunks still read.
#include "stream/SealedStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "support/TestUtil.h"

namespace {

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kStored = SEAL_CHUNK + SEAL_TAG;

struct Keys {
    std::uint8_t master[SEAL_MASTER];
    std::uint8_t salt[SEAL_SALT];
};

Keys MakeKeys(unsigned seed) {
    Keys k;
    const Bytes m = testutil::RandomBytes(SEAL_MASTER, seed),
                s = testutil::RandomBytes(SEAL_SALT, seed + 1);
    std::memcpy(k.master, m.data(), sizeof k.master);
    std::memcpy(k.salt, s.data(), sizeof k.salt);
    return k;
}

// Writes plain as one message at offset `lead` of a new file (after lead filler bytes), in
// pieces of `piece` bytes; returns the last chunk's tag.
Bytes WriteMessage(const std::string& path, const Bytes& plain, const Keys& keys, std::size_t piece,
                   std::size_t lead = 0) {
    CRawFile file;
    EXPECT_EQ(file.Open(path.c_str(), OPEN_WRITE), 0);
    const Bytes filler(lead, 0x77);
    if (lead > 0) {
        EXPECT_EQ(file.Write(filler.data(), static_cast<std::uint32_t>(lead)), AR_OK);
    }
    CSealWriter writer;
    EXPECT_EQ(writer.Begin(file, keys.master, keys.salt, SealKind::Content), AR_OK);
    for (std::size_t at = 0; at < plain.size(); at += piece)
        EXPECT_EQ(writer.Write(plain.data() + at, std::min(piece, plain.size() - at)), AR_OK);
    std::uint8_t tag[SEAL_TAG];
    EXPECT_EQ(writer.Finish(tag), AR_OK);
    EXPECT_EQ(writer.Size(), plain.size());
    EXPECT_EQ(file.Close(), AR_OK);
    return Bytes(tag, tag + SEAL_TAG);
}

TEST(SealedStream, ReadsBackByChunkInOrderAndInPieces) {
    TempDir dir;
    const Keys keys = MakeKeys(1);
    // The last size: more than two batches of a carry.
    const std::uint64_t sizes[] = {0,
                                   1,
                                   SEAL_CHUNK - 1,
                                   SEAL_CHUNK,
                                   SEAL_CHUNK + 1,
                                   3 * SEAL_CHUNK,
                                   3 * SEAL_CHUNK + 5,
                                   31 * SEAL_CHUNK +
                                       9}; // the last: more than two batches of a carry
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes plain = testutil::RandomBytes(size, 7);
        const std::string path = dir / "m";
        const Bytes tag = WriteMessage(path, plain, keys, 7777, 3);
        EXPECT_EQ(ReadAll(path).size(), 3 + SealedLength(size));

        CRawFile file;
        ASSERT_EQ(file.Open(path.c_str(), OPEN_READ), 0);
        CSealReader reader;
        ASSERT_EQ(reader.Open(file, 3, size, keys.master, keys.salt, SealKind::Content, tag.data()),
                  AR_OK);
        ASSERT_EQ(reader.ChunkCount(), SealChunkCount(size));
        // In order, in the reader's buffer.
        Bytes got;
        const std::uint8_t* data;
        std::uint32_t n;
        do {
            ASSERT_EQ(reader.Next(data, n), AR_OK);
            got.insert(got.end(), data, data + n);
        } while (n > 0);
        EXPECT_EQ(got, plain);
        // In order, in batches of whole chunks.
        CSealReader batches;
        ASSERT_EQ(
            batches.Open(file, 3, size, keys.master, keys.salt, SealKind::Content, tag.data()),
            AR_OK);
        Bytes inBatches;
        std::size_t calls = 0;
        for (std::size_t length = 1; length > 0; ++calls) {
            const std::uint8_t* at = nullptr;
            ASSERT_EQ(batches.NextBatch(at, length), AR_OK);
            inBatches.insert(inBatches.end(), at, at + length);
        }
        EXPECT_EQ(inBatches, plain);
        // Each batch, then the end (an empty message's one chunk is its end).
        EXPECT_EQ(calls, size == 0 ? 1 : (reader.ChunkCount() + SEAL_BATCH - 1) / SEAL_BATCH + 1);
        // Backwards, by number.
        std::vector<std::uint8_t> chunk(SEAL_CHUNK);
        for (std::uint64_t i = reader.ChunkCount(); i-- > 0;) {
            ASSERT_EQ(reader.ReadChunk(i, chunk.data(), n), AR_OK);
            ASSERT_EQ(n, std::min<std::uint64_t>(SEAL_CHUNK, size - i * SEAL_CHUNK));
            EXPECT_TRUE(
                std::equal(chunk.begin(), chunk.begin() + n, plain.begin() + i * SEAL_CHUNK));
        }
        EXPECT_EQ(reader.ReadChunk(reader.ChunkCount(), chunk.data(), n), AR_NOT_FOUND);
        // As stored, chunk after chunk once each has checked: the message's bytes exactly.
        CSealReader sealed;
        ASSERT_EQ(sealed.Open(file, 3, size, keys.master, keys.salt, SealKind::Content, tag.data()),
                  AR_OK);
        Bytes stored;
        do {
            ASSERT_EQ(sealed.NextSealed(data, n), AR_OK);
            stored.insert(stored.end(), data, data + n);
        } while (n > 0);
        const Bytes whole = ReadAll(path);
        EXPECT_EQ(stored, Bytes(whole.begin() + 3, whole.end()));
        // Carried to another file in batches: into its write buffer when it is writing on
        // (after a first write), into the reader's own when it is not (just opened).
        for (const bool writingOn : {true, false}) {
            SCOPED_TRACE(writingOn ? "into the target's buffer" : "into the reader's buffer");
            CSealReader carried;
            ASSERT_EQ(
                carried.Open(file, 3, size, keys.master, keys.salt, SealKind::Content, tag.data()),
                AR_OK);
            const std::string to = dir / "to";
            CRawFile target;
            ASSERT_EQ(target.Open(to.c_str(), OPEN_WRITE), 0);
            if (writingOn) {
                ASSERT_EQ(target.Write("abcde", 5), AR_OK);
            }
            std::vector<std::uint64_t> told;
            ASSERT_EQ(carried.CarryTo(
                          target,
                          [](std::uint64_t n, void* context) {
                              static_cast<std::vector<std::uint64_t>*>(context)->push_back(n);
                              return AR_OK;
                          },
                          &told),
                      AR_OK);
            ASSERT_EQ(target.Close(), AR_OK);
            const Bytes out = ReadAll(to);
            const std::size_t skip = writingOn ? 5 : 0;
            EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(skip), out.end()), stored);
            // Told in batches of whole chunks, every byte once.
            EXPECT_EQ(std::accumulate(told.begin(), told.end(), std::uint64_t{0}), size);
            EXPECT_EQ(told.size(), (reader.ChunkCount() + SEAL_BATCH - 1) / SEAL_BATCH);
        }
        // In pieces of odd lengths, and not a byte more.
        CSealReader pieces;
        ASSERT_EQ(pieces.Open(file, 3, size, keys.master, keys.salt, SealKind::Content, nullptr),
                  AR_OK);
        Bytes again(size);
        for (std::size_t at = 0; at < size; at += 1000)
            ASSERT_EQ(pieces.Read(again.data() + at, std::min<std::size_t>(1000, size - at)),
                      AR_OK);
        EXPECT_EQ(again, plain);
        std::uint8_t extra;
        EXPECT_EQ(pieces.Read(&extra, 1), AR_DAMAGED);
    }
}

TEST(SealedStream, SpaceLetsTheCallerMakeBytesInPlace) {
    TempDir dir;
    const Keys keys = MakeKeys(2);
    const Bytes plain = testutil::RandomBytes(2 * SEAL_CHUNK + 10, 9);
    CRawFile file;
    ASSERT_EQ(file.Open((dir / "m").c_str(), OPEN_WRITE), 0);
    CSealWriter writer;
    ASSERT_EQ(writer.Begin(file, keys.master, keys.salt, SealKind::Content), AR_OK);
    std::size_t at = 0;
    while (at < plain.size()) {
        std::uint8_t* space;
        std::size_t room;
        ASSERT_EQ(writer.Space(space, room), AR_OK);
        ASSERT_GE(room, 1u);
        const std::size_t n = std::min(room, plain.size() - at);
        std::memcpy(space, plain.data() + at, n);
        writer.Commit(n);
        at += n;
    }
    std::uint8_t tag[SEAL_TAG];
    ASSERT_EQ(writer.Finish(tag), AR_OK);
    ASSERT_EQ(file.Close(), AR_OK);
    // The same bytes as written through Write.
    const Bytes viaWrite = (WriteMessage(dir / "w", plain, keys, 4096), ReadAll(dir / "w"));
    EXPECT_EQ(ReadAll(dir / "m"), viaWrite);
}

// One message of four chunks, changed as each case says; the chunks that must then fail, all
// others reading as written.
TEST(SealedStream, ChangesAreRefusedAtTheChunkTheyTouch) {
    TempDir dir;
    const Keys keys = MakeKeys(3);
    const std::uint64_t size = 3 * SEAL_CHUNK + 100; // chunks 0 to 2 full, chunk 3 of 100 bytes
    const Bytes plain = testutil::RandomBytes(size, 11);
    const std::string path = dir / "m";
    const Bytes tag = WriteMessage(path, plain, keys, SEAL_CHUNK);
    const Bytes good = ReadAll(path);
    const Keys other = MakeKeys(4);

    auto flip = [](std::size_t at) { return [at](Bytes& b) { b[at] ^= 0x01; }; };
    auto cut = [](std::size_t length) { return [length](Bytes& b) { b.resize(length); }; };
    auto swap = [](std::size_t i, std::size_t j) {
        return [i, j](Bytes& b) {
            std::swap_ranges(b.begin() + i * kStored, b.begin() + (i + 1) * kStored,
                             b.begin() + j * kStored);
        };
    };
    auto none = [](Bytes&) {};
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        std::uint64_t size = 0;     // the size the reader is told (0: the real one), without the
                                    // index's last tag, so that the last-chunk flag alone tells
        const Keys* keys = nullptr; // the keys the reader uses (none: the writer's)
        SealKind kind = SealKind::Content;
        bool badTag = false;             // the index's last tag is another
        std::vector<std::uint64_t> fail; // chunks that must fail
    };
    const Case cases[] = {
        {"first byte of chunk 0", flip(0), 0, nullptr, SealKind::Content, false, {0}},
        {"middle of chunk 1", flip(kStored + 30000), 0, nullptr, SealKind::Content, false, {1}},
        {"tag of chunk 2", flip(3 * kStored - 1), 0, nullptr, SealKind::Content, false, {2}},
        {"last chunk", flip(3 * kStored + 50), 0, nullptr, SealKind::Content, false, {3}},
        {"last chunk's tag", flip(good.size() - 1), 0, nullptr, SealKind::Content, false, {3}},
        {"chunks 0 and 1 swapped", swap(0, 1), 0, nullptr, SealKind::Content, false, {0, 1}},
        {"chunk 0 in place of 2",
         [](Bytes& b) { std::copy(b.begin(), b.begin() + kStored, b.begin() + 2 * kStored); },
         0,
         nullptr,
         SealKind::Content,
         false,
         {2}},
        {"cut inside the last chunk",
         cut(good.size() - 1),
         0,
         nullptr,
         SealKind::Content,
         false,
         {3}},
        {"cut at the boundary before the last chunk",
         cut(3 * kStored),
         0,
         nullptr,
         SealKind::Content,
         false,
         {3}},
        {"cut at a boundary and the size believed",
         cut(2 * kStored),
         2 * SEAL_CHUNK,
         nullptr,
         SealKind::Content,
         false,
         {1}},
        {"another master key", none, 0, &other, SealKind::Content, false, {0, 1, 2, 3}},
        {"the other kind's key", none, 0, nullptr, SealKind::Index, false, {0, 1, 2, 3}},
        {"a last tag other than the index's", none, 0, nullptr, SealKind::Content, true, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.change(bytes);
        WriteAll(path, bytes);
        Bytes expectTag = tag;
        if (c.badTag)
            expectTag[5] ^= 0x40;
        Keys use = c.keys != nullptr ? *c.keys : keys;
        if (c.keys == nullptr)
            std::memcpy(use.salt, keys.salt, sizeof use.salt);
        const std::uint64_t told = c.size != 0 ? c.size : size;
        const std::uint8_t* indexTag = c.size != 0 ? nullptr : expectTag.data();
        CRawFile file;
        ASSERT_EQ(file.Open(path.c_str(), OPEN_READ), 0);
        CSealReader reader;
        ASSERT_EQ(reader.Open(file, 0, told, use.master, use.salt, c.kind, indexTag), AR_OK);
        std::vector<std::uint8_t> chunk(SEAL_CHUNK, 0);
        for (std::uint64_t i = 0; i < reader.ChunkCount(); ++i) {
            const bool mustFail = std::find(c.fail.begin(), c.fail.end(), i) != c.fail.end();
            std::uint32_t n = 0;
            std::fill(chunk.begin(), chunk.end(), 0);
            const int rc = reader.ReadChunk(i, chunk.data(), n);
            if (mustFail) {
                EXPECT_EQ(rc, AR_DAMAGED) << "chunk " << i;
                // Nothing of a failing chunk is handed out.
                EXPECT_EQ(std::count(chunk.begin(), chunk.end(), 0),
                          static_cast<long>(chunk.size()))
                    << "chunk " << i;
            } else {
                ASSERT_EQ(rc, AR_OK) << "chunk " << i;
                EXPECT_TRUE(
                    std::equal(chunk.begin(), chunk.begin() + n, plain.begin() + i * SEAL_CHUNK))
                    << "chunk " << i;
            }
        }
        // Carried as stored, the message stops at its first bad chunk too.
        CSealReader carried;
        ASSERT_EQ(carried.Open(file, 0, told, use.master, use.salt, c.kind, indexTag), AR_OK);
        {
            const std::uint8_t* stored;
            std::uint32_t length;
            int crc;
            while ((crc = carried.NextSealed(stored, length)) == AR_OK && length > 0) {
            }
            EXPECT_EQ(crc, AR_DAMAGED);
        }
        // And carried in batches, nothing of the batch that holds it reaches the target.
        CSealReader batches;
        ASSERT_EQ(batches.Open(file, 0, told, use.master, use.salt, c.kind, indexTag), AR_OK);
        {
            const std::string to = dir / "to";
            CRawFile target;
            ASSERT_EQ(target.Open(to.c_str(), OPEN_WRITE), 0);
            EXPECT_EQ(batches.CarryTo(target, nullptr, nullptr), AR_DAMAGED);
            ASSERT_EQ(target.Close(), AR_OK);
            EXPECT_EQ(ReadAll(to).size(), 0u) << "the message holds one batch";
        }
        // Read in order, the message stops at its first bad chunk.
        CSealReader inOrder;
        ASSERT_EQ(inOrder.Open(file, 0, told, use.master, use.salt, c.kind, indexTag), AR_OK);
        const std::uint8_t* data;
        std::uint32_t n;
        int rc;
        while ((rc = inOrder.Next(data, n)) == AR_OK && n > 0) {
        }
        EXPECT_EQ(rc, AR_DAMAGED);
        // And in batches: the message is one batch, and nothing of it is handed out.
        CSealReader inBatches;
        ASSERT_EQ(inBatches.Open(file, 0, told, use.master, use.salt, c.kind, indexTag), AR_OK);
        const std::uint8_t* at = nullptr;
        std::size_t length = 0;
        EXPECT_EQ(inBatches.NextBatch(at, length), AR_DAMAGED);
        EXPECT_EQ(length, 0u);
    }
}

TEST(SealedStream, NoncesDifferByChunkAndLastFlag) {
    std::uint8_t a[AEAD_NONCE_SIZE], b[AEAD_NONCE_SIZE];
    SealNonce(0x0102030405060708u, false, a);
    const std::uint8_t want[AEAD_NONCE_SIZE] = {8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(a, want, sizeof a), 0);
    SealNonce(0x0102030405060708u, true, b);
    EXPECT_EQ(std::memcmp(a, b, 11), 0);
    EXPECT_EQ(b[11], 1);
    // The lengths a message takes: every chunk its tag, an empty message one tag.
    EXPECT_EQ(SealedLength(0), SEAL_TAG);
    EXPECT_EQ(SealedLength(SEAL_CHUNK), SEAL_CHUNK + SEAL_TAG);
    EXPECT_EQ(SealedLength(SEAL_CHUNK + 1), SEAL_CHUNK + 1 + 2 * SEAL_TAG);
    EXPECT_EQ(SealChunkCount(5ull << 30), (5ull << 30) / SEAL_CHUNK);
}

} // namespace
