// CopyContentFrom against its definition: reading the content through the source stream in
// content chunks and writing it through the target stream the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "stream/ArResult.h"
#include "stream/CipherStream.h"
#include "stream/FaultInjector.h"
#include "support/TestUtil.h"

namespace {

using testutil::RandomBytes;
using testutil::ReadAll;
using testutil::TempDir;
using Bytes = std::vector<std::uint8_t>;

const Bytes kKey = RandomBytes(16, 100);
const Bytes kOtherKey = RandomBytes(16, 101);
constexpr std::int32_t kEndMark = 0x5a5a1234;

std::unique_ptr<CCipherStream> OpenStream(int type, const Bytes& key, const std::string& path,
                                          int mode) {
    auto s = CreateCipherStream(type);
    s->SetKey(key.data(), 16);
    EXPECT_EQ(0, s->Open(path.c_str(), mode));
    return s;
}

int ChunkedRead(CCipherStream& s, Bytes& out) {
    std::uint32_t done = 0;
    const auto size = static_cast<std::uint32_t>(out.size());
    while (done < size) {
        const std::uint32_t n = std::min(CONTENT_CHUNK, size - done);
        if (int rc = s.Read(out.data() + done, n); rc != AR_OK)
            return rc;
        done += n;
    }
    return AR_OK;
}

int ChunkedWrite(CCipherStream& s, const Bytes& data) {
    std::uint32_t done = 0;
    const auto size = static_cast<std::uint32_t>(data.size());
    while (done < size) {
        const std::uint32_t n = std::min(CONTENT_CHUNK, size - done);
        if (int rc = s.Write(data.data() + done, n); rc != AR_OK)
            return rc;
        done += n;
    }
    return AR_OK;
}

class CopyContent : public ::testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }

    // A source file holding content (size bytes) at offset, written through a stream.
    void MakeSource(int type, const Bytes& key, std::int32_t offset, const Bytes& content) {
        auto s = OpenStream(type, key, src, OPEN_WRITE);
        ASSERT_EQ(AR_OK, s->GetRawFile().Write(RandomBytes(offset, 7).data(), offset));
        ASSERT_EQ(AR_OK, s->Seek(offset, 0));
        ASSERT_EQ(AR_OK, ChunkedWrite(*s, content));
        ASSERT_EQ(AR_OK, s->Write("trailing bytes", 14));
    }

    // The target file written the straightforward way, followed by one integer.
    Bytes Reference(int srcType, const Bytes& srcKey, int dstType, const Bytes& dstKey,
                    std::int32_t srcOffset, std::int32_t dstOffset, std::uint32_t size) {
        auto in = OpenStream(srcType, srcKey, src, OPEN_READ);
        auto out = OpenStream(dstType, dstKey, ref, OPEN_WRITE);
        EXPECT_EQ(AR_OK, out->GetRawFile().Write(RandomBytes(dstOffset, 8).data(), dstOffset));
        Bytes plain(size);
        EXPECT_EQ(AR_OK, in->Seek(srcOffset, 0));
        EXPECT_EQ(AR_OK, ChunkedRead(*in, plain));
        EXPECT_EQ(AR_OK, out->Seek(dstOffset, 0));
        EXPECT_EQ(AR_OK, ChunkedWrite(*out, plain));
        EXPECT_EQ(AR_OK, out->WriteInt(kEndMark));
        out.reset();
        return ReadAll(ref);
    }

    // The target file written by CopyContentFrom, followed by the same integer.
    Bytes Copied(int srcType, const Bytes& srcKey, int dstType, const Bytes& dstKey,
                 std::int32_t srcOffset, std::int32_t dstOffset, std::uint32_t size, int& result) {
        auto in = OpenStream(srcType, srcKey, src, OPEN_READ);
        auto out = OpenStream(dstType, dstKey, act, OPEN_WRITE);
        EXPECT_EQ(AR_OK, out->GetRawFile().Write(RandomBytes(dstOffset, 8).data(), dstOffset));
        result = out->CopyContentFrom(*in, srcOffset, dstOffset, size);
        if (result == AR_OK) {
            EXPECT_EQ(static_cast<std::int32_t>(dstOffset + size), out->GetPosition());
            EXPECT_EQ(AR_OK, out->WriteInt(kEndMark)); // continues where the content ends
        }
        out.reset();
        return ReadAll(act);
    }

    TempDir dir;
    std::string src = dir / "src";
    std::string ref = dir / "ref";
    std::string act = dir / "act";
};

// cipher type, content size, source offset, target offset
class CopyContentCases : public CopyContent,
                         public ::testing::WithParamInterface<
                             std::tuple<int, std::uint32_t, std::int32_t, std::int32_t>> {};

TEST_P(CopyContentCases, MatchesReadingAndWritingThrough) {
    const auto [type, size, srcOffset, dstOffset] = GetParam();
    const Bytes content = RandomBytes(size, size + 1);
    MakeSource(type, kKey, srcOffset, content);
    const Bytes want = Reference(type, kKey, type, kKey, srcOffset, dstOffset, size);
    ASSERT_EQ(dstOffset + size + 4, want.size());
    int rc = 0;
    const Bytes got = Copied(type, kKey, type, kKey, srcOffset, dstOffset, size, rc);
    ASSERT_EQ(AR_OK, rc);
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndMoves, CopyContentCases,
    ::testing::Combine(::testing::Values(CIPHER_SCRAMBLE, CIPHER_AES128),
                       ::testing::Values(0u, 15u, 16u, 8191u, 8192u, 8193u, 20000u),
                       ::testing::Values(32, 80, 100),
                       // moves: none, by multiples of 16 and by other amounts, both ways
                       ::testing::Values(32, 48, 37, 41, 9005)));

TEST_F(CopyContent, SourceEndingEarlyFailsWithReadError) {
    for (int type : {CIPHER_SCRAMBLE, CIPHER_AES128}) {
        for (std::uint32_t missing : {1u, 14u, 16u, 5000u}) {
            SCOPED_TRACE(testing::Message() << type << " " << missing);
            const Bytes content = RandomBytes(10000, 3);
            {
                auto s = OpenStream(type, kKey, src, OPEN_WRITE);
                ASSERT_EQ(AR_OK, s->Seek(32, 0));
                ASSERT_EQ(AR_OK, ChunkedWrite(*s, content));
            }
            int rc = 0;
            (void)Copied(type, kKey, type, kKey, 32, 37, 10000 + missing, rc);
            EXPECT_EQ(AR_READ, rc);
            (void)Copied(type, kKey, type, kKey, 32, 64, 10000 + missing, rc);
            EXPECT_EQ(AR_READ, rc);
        }
    }
}

// Whole blocks and moves by multiples of 16 are raw copies, and a re-keyed move is a raw copy
// with the key bytes traded on the way: nothing is read or written through the stream's read
// and write calls, so nothing is deciphered.
TEST_F(CopyContent, MovesCiphertextWithoutDeciphering) {
    const Bytes content = RandomBytes(20000, 4);
    struct Case {
        int type;
        std::int32_t dstOffset;
        std::uint32_t size;
    };
    const Case cases[] = {
        {CIPHER_AES128, 37, 20000},   {CIPHER_AES128, 32, 20000},   {CIPHER_AES128, 37, 19999},
        {CIPHER_SCRAMBLE, 64, 20000}, {CIPHER_SCRAMBLE, 37, 20000}, // the last one re-keyed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.dstOffset << " " << c.size);
        MakeSource(c.type, kKey, 32, content);
        auto in = OpenStream(c.type, kKey, src, OPEN_READ);
        auto out = OpenStream(c.type, kKey, act, OPEN_WRITE);
        fault::Reset();
        ASSERT_EQ(AR_OK, out->CopyContentFrom(*in, 32, c.dstOffset, c.size));
        EXPECT_EQ(0, fault::Count(FaultKind::Read));
        EXPECT_EQ(0, fault::Count(FaultKind::Write));
        EXPECT_GE(fault::Count(FaultKind::Copy), 1);
    }
}

// A source of another kind or under another key still gives the bytes of the definition.
TEST_F(CopyContent, OtherKindOrKeyIsCopiedThroughTheCipher) {
    const Bytes content = RandomBytes(8200, 5);
    struct Case {
        int srcType;
        const Bytes* srcKey;
        int dstType;
        const Bytes* dstKey;
    };
    const Case cases[] = {
        {CIPHER_SCRAMBLE, &kKey, CIPHER_AES128, &kKey},
        {CIPHER_AES128, &kKey, CIPHER_SCRAMBLE, &kKey},
        {CIPHER_SCRAMBLE, &kKey, CIPHER_SCRAMBLE, &kOtherKey},
        {CIPHER_AES128, &kKey, CIPHER_AES128, &kOtherKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcType << " " << c.dstType);
        MakeSource(c.srcType, *c.srcKey, 32, content);
        const Bytes want = Reference(c.srcType, *c.srcKey, c.dstType, *c.dstKey, 32, 48, 8200);
        int rc = 0;
        EXPECT_EQ(want, Copied(c.srcType, *c.srcKey, c.dstType, *c.dstKey, 32, 48, 8200, rc));
        EXPECT_EQ(AR_OK, rc);
    }
}

TEST_F(CopyContent, RefusesOffsetsOutsideTheFormat) {
    MakeSource(CIPHER_AES128, kKey, 32, RandomBytes(100, 6));
    auto in = OpenStream(CIPHER_AES128, kKey, src, OPEN_READ);
    auto out = OpenStream(CIPHER_AES128, kKey, act, OPEN_WRITE);
    EXPECT_EQ(AR_SEEK, out->CopyContentFrom(*in, -1, 0, 10));
    EXPECT_EQ(AR_SEEK, out->CopyContentFrom(*in, 0, -1, 10));
    EXPECT_EQ(AR_SEEK, out->CopyContentFrom(*in, 0, 0x7ffffff0, 100));
}

} // namespace
