// The cipher streams: the position rule, the bytes they write (against an independent AES
// and the scramble's formula), the per-call block split, raw-call economy and failures.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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

const Bytes kKey = {0x3c, 0x91, 0x07, 0xe5, 0x5a, 0x28, 0xd4, 0x6f,
                    0x13, 0xb8, 0x7e, 0x42, 0xa9, 0x0d, 0xf6, 0x81};

// The scramble's key byte for a file position, written out independently of the header.
std::uint8_t KeyByte(const Bytes& key, std::uint32_t p) {
    return key[(7 * p + 9) % 16];
}

Bytes Scrambled(const Bytes& key, const std::uint8_t* data, std::size_t n, std::uint32_t pos) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = data[i] ^ KeyByte(key, pos + static_cast<std::uint32_t>(i));
    return out;
}

Bytes EcbEncrypt(const Bytes& key, const std::uint8_t* data, std::size_t n) {
    Bytes out(n + 16);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &len, data, static_cast<int>(n)));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

Bytes Slice(const Bytes& v, std::size_t from, std::size_t n) {
    if (from + n > v.size())
        return {};
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(from),
                 v.begin() + static_cast<std::ptrdiff_t>(from + n));
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }

    std::unique_ptr<CCipherStream> Open(int type, int mode, const Bytes& key = kKey,
                                        CAes::Path path = CAes::Path::Auto) {
        auto s = CreateCipherStream(type);
        if (!s)
            return s;
        if (auto* aes = dynamic_cast<CAesStream*>(s.get()))
            aes->SetAesPath(path);
        s->SetKey(key.data(), static_cast<std::uint32_t>(key.size()));
        EXPECT_EQ(0, s->Open(file.c_str(), mode));
        return s;
    }

    TempDir dir;
    std::string file = dir / "arc";
};

TEST_F(StreamTest, CreateCipherStreamByType) {
    auto s0 = CreateCipherStream(CIPHER_SCRAMBLE);
    auto s1 = CreateCipherStream(CIPHER_AES128);
    auto s2 = CreateCipherStream(CIPHER_AES256);
    ASSERT_TRUE(s0 && s1 && s2);
    EXPECT_EQ(nullptr, dynamic_cast<CAesStream*>(s0.get()));
    EXPECT_NE(nullptr, dynamic_cast<CAesStream*>(s1.get()));
    EXPECT_NE(nullptr, dynamic_cast<CAesStream*>(s2.get()));
    EXPECT_EQ(0, s1->GetPosition());
    EXPECT_FALSE(s1->GetRawFile().IsOpen());
    EXPECT_EQ(nullptr, CreateCipherStream(3));
    EXPECT_EQ(nullptr, CreateCipherStream(-1));
}

TEST_F(StreamTest, ScrambleDependsOnPositionsOnly) {
    const Bytes data = RandomBytes(100, 1);
    {
        auto s = Open(CIPHER_SCRAMBLE, OPEN_WRITE);
        ASSERT_EQ(AR_OK, s->Seek(32, 0));
        ASSERT_EQ(AR_OK, s->Write(data.data(), 30));
        ASSERT_EQ(AR_OK, s->Write(data.data() + 30, 70));
        EXPECT_EQ(132, s->GetPosition());
    }
    EXPECT_EQ(Scrambled(kKey, data.data(), 100, 32), Slice(ReadAll(file), 32, 100));

    auto s = Open(CIPHER_SCRAMBLE, OPEN_READ);
    ASSERT_EQ(AR_OK, s->Seek(32, 0));
    Bytes back(100);
    ASSERT_EQ(AR_OK, s->Read(back.data(), 1));
    ASSERT_EQ(AR_OK, s->Read(back.data() + 1, 99));
    EXPECT_EQ(data, back);
}

TEST_F(StreamTest, IntegersAreAlwaysScrambledLittleEndian) {
    for (int type : {CIPHER_SCRAMBLE, CIPHER_AES128, CIPHER_AES256}) {
        SCOPED_TRACE(type);
        {
            auto s = Open(type, OPEN_WRITE);
            ASSERT_EQ(AR_OK, s->Seek(32, 0));
            ASSERT_EQ(AR_OK, s->WriteInt(std::int32_t{-2}));
            EXPECT_EQ(36, s->GetPosition());
            ASSERT_EQ(AR_OK, s->WriteInt(std::uint32_t{0x11223344}));
            EXPECT_EQ(40, s->GetPosition());
        }
        const std::uint8_t plain[8] = {0xfe, 0xff, 0xff, 0xff, 0x44, 0x33, 0x22, 0x11};
        EXPECT_EQ(Scrambled(kKey, plain, 8, 32), Slice(ReadAll(file), 32, 8));

        auto s = Open(type, OPEN_READ);
        ASSERT_EQ(AR_OK, s->Seek(32, 0));
        std::int32_t a = 0;
        std::uint32_t b = 0;
        ASSERT_EQ(AR_OK, s->ReadInt(a));
        ASSERT_EQ(AR_OK, s->ReadInt(b));
        EXPECT_EQ(-2, a);
        EXPECT_EQ(0x11223344u, b);
        EXPECT_EQ(AR_READ, s->ReadInt(a)); // the end of the file
        EXPECT_EQ(-2, a);
    }
}

// One Write of n bytes: its whole blocks are AES-128-ECB, its last n mod 16 bytes scrambled
// with the key bytes of the positions that follow the blocks.
TEST_F(StreamTest, AesWriteSplitsEachCallIntoBlocksAndTail) {
    const Bytes data = RandomBytes(20000, 2);
    for (std::uint32_t n : {15u, 16u, 17u, 260u, 8192u, 8200u, 20000u}) {
        SCOPED_TRACE(n);
        const std::uint32_t whole = n / 16 * 16;
        {
            auto s = Open(CIPHER_AES128, OPEN_WRITE);
            ASSERT_EQ(AR_OK, s->Seek(32, 0));
            ASSERT_EQ(AR_OK, s->Write(data.data(), n));
            EXPECT_EQ(static_cast<std::int32_t>(32 + n), s->GetPosition());
        }
        const Bytes got = ReadAll(file);
        ASSERT_EQ(32 + n, got.size());
        EXPECT_EQ(EcbEncrypt(kKey, data.data(), whole), Slice(got, 32, whole));
        EXPECT_EQ(Scrambled(kKey, data.data() + whole, n - whole, 32 + whole),
                  Slice(got, 32 + whole, n - whole));

        auto s = Open(CIPHER_AES128, OPEN_READ);
        ASSERT_EQ(AR_OK, s->Seek(32, 0));
        Bytes back(n);
        ASSERT_EQ(AR_OK, s->Read(back.data(), n));
        EXPECT_EQ(Slice(data, 0, n), back);
        EXPECT_EQ(static_cast<std::int32_t>(32 + n), s->GetPosition());
    }
}

// A record's calls moved at once give the bytes those calls give one by one, and read back
// the same: at a position that is no multiple of 16, records one after another, a record
// larger than the stream's buffer, fields of zeros and fields that end in them, calls of
// whole blocks side by side and short calls that together pass a block.
TEST_F(StreamTest, RecordCallsGiveTheBytesOfTheirCalls) {
    const std::vector<std::vector<std::uint32_t>> records = {{260, 4, 4, 4, 4},
                                                             {260, 4, 4, 4, 4, 4, 4},
                                                             {3, 17, 32, 1, 0},
                                                             {16, 32, 4, 4},
                                                             {5, 6, 7},
                                                             {8192, 10},
                                                             {}};
    // Runs of zeros, as after a name's text: whole fields of them, and fields ending in them.
    Bytes data = RandomBytes(30000, 5);
    std::fill(data.begin() + 30, data.begin() + 700, 0);
    std::fill(data.begin() + 900, data.begin() + 1200, 0);
    const std::string calls = dir / "calls";
    for (const int type : {CIPHER_SCRAMBLE, CIPHER_AES128}) {
        for (const auto& record : records) {
            SCOPED_TRACE("type " + std::to_string(type) + ", calls " +
                         std::to_string(record.size()));
            std::uint32_t total = 0;
            for (std::uint32_t n : record)
                total += n;
            // One by one into the file, then at once into a second file.
            for (const bool atOnce : {false, true}) {
                auto s = Open(type, OPEN_WRITE);
                ASSERT_EQ(AR_OK, s->Seek(37, 0));
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::uint8_t* p = data.data() + k * total;
                    if (atOnce) {
                        ASSERT_EQ(AR_OK, s->WriteCalls(p, record.data(), record.size()));
                        continue;
                    }
                    for (std::uint32_t n : record) {
                        ASSERT_EQ(AR_OK, s->Write(p, n));
                        p += n;
                    }
                }
                EXPECT_EQ(static_cast<std::int32_t>(37 + 3 * total), s->GetPosition());
                ASSERT_EQ(AR_OK, s->Close());
                if (!atOnce)
                    std::filesystem::rename(file, calls);
            }
            ASSERT_EQ(ReadAll(calls), ReadAll(file));

            auto s = Open(type, OPEN_READ);
            ASSERT_EQ(AR_OK, s->Seek(37, 0));
            Bytes back(3 * std::size_t{total});
            for (std::size_t k = 0; k < 3; ++k)
                ASSERT_EQ(AR_OK,
                          s->ReadCalls(back.data() + k * total, record.data(), record.size()));
            EXPECT_EQ(Slice(data, 0, back.size()), back);
            EXPECT_EQ(static_cast<std::int32_t>(37 + 3 * total), s->GetPosition());
        }
    }
}

TEST_F(StreamTest, AesReaderMustRepeatTheWritersCallLengths) {
    const Bytes data = RandomBytes(20, 3);
    {
        auto s = Open(CIPHER_AES128, OPEN_WRITE);
        ASSERT_EQ(AR_OK, s->Write(data.data(), 20));
    }
    auto s = Open(CIPHER_AES128, OPEN_READ);
    Bytes back(20);
    ASSERT_EQ(AR_OK, s->Read(back.data(), 4));
    ASSERT_EQ(AR_OK, s->Read(back.data() + 4, 16));
    EXPECT_NE(data, back);
    ASSERT_EQ(AR_OK, s->Seek(0, 0));
    ASSERT_EQ(AR_OK, s->Read(back.data(), 20));
    EXPECT_EQ(data, back);
}

// A positioned read deciphers as Read does a call of the same length at the same place, and
// leaves the stream's position and read-ahead alone: threads may read through one stream at once.
TEST_F(StreamTest, PositionedReadsMatchReadsAndMoveNothing) {
    for (const int type : {CIPHER_SCRAMBLE, CIPHER_AES128}) {
        const Bytes data = RandomBytes(70000, 11);
        {
            auto s = Open(type, OPEN_WRITE);
            ASSERT_EQ(AR_OK, s->Seek(5, 0));
            // Calls of whole blocks from 5 on, then a tail, as the reads below repeat them.
            ASSERT_EQ(AR_OK, s->Write(data.data(), 69984));
            ASSERT_EQ(AR_OK, s->Write(data.data() + 69984, 16));
        }
        auto s = Open(type, OPEN_READ);
        Bytes first(16);
        ASSERT_EQ(AR_OK, s->Seek(5, 0));
        ASSERT_EQ(AR_OK, s->Read(first.data(), 16));
        EXPECT_EQ(Slice(data, 0, 16), first);
        std::vector<std::thread> readers;
        std::vector<int> bad(4, 0);
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                for (std::uint32_t at = static_cast<std::uint32_t>(t) * 16; at + 4096 <= 69984;
                     at += 4096 + 64) {
                    Bytes back(4096);
                    if (s->ReadAt(5 + at, back.data(), 4096) != AR_OK ||
                        back != Slice(data, at, 4096))
                        ++bad[static_cast<std::size_t>(t)];
                }
            });
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(bad, std::vector<int>(4, 0)) << "type " << type;
        Bytes tail(16);
        ASSERT_EQ(AR_OK, s->ReadAt(5 + 69984, tail.data(), 16));
        EXPECT_EQ(Slice(data, 69984, 16), tail);
        // Past the end of the file: nothing.
        EXPECT_EQ(AR_READ, s->ReadAt(70000, tail.data(), 16));
        // The sequential reader goes on where it was.
        EXPECT_EQ(21, s->GetPosition());
        ASSERT_EQ(AR_OK, s->Read(first.data(), 16));
        EXPECT_EQ(Slice(data, 16, 16), first);
    }
}

// The same calls through AES-256, and through either AES path, give the same file.
TEST_F(StreamTest, AesVariantsWriteIdenticalFiles) {
    const Bytes data = RandomBytes(9000, 4);
    auto write = [&](int type, CAes::Path path) {
        auto s = Open(type, OPEN_WRITE, kKey, path);
        EXPECT_EQ(AR_OK, s->Seek(32, 0));
        EXPECT_EQ(AR_OK, s->WriteInt(std::int32_t{7}));
        EXPECT_EQ(AR_OK, s->Write(data.data(), 260));
        EXPECT_EQ(AR_OK, s->Write(data.data(), 8192));
        EXPECT_EQ(AR_OK, s->Write(data.data(), 548));
        s.reset();
        return ReadAll(file);
    };
    const Bytes reference = write(CIPHER_AES128, CAes::Path::Portable);
    ASSERT_EQ(32u + 4 + 9000, reference.size());
    EXPECT_EQ(reference, write(CIPHER_AES256, CAes::Path::Portable));
    EXPECT_EQ(reference, write(CIPHER_AES256, CAes::Path::Auto));
    if (CAes::HardwareAvailable()) {
        EXPECT_EQ(reference, write(CIPHER_AES128, CAes::Path::Hardware));
    }
}

struct CallCase {
    int type;
    std::uint32_t length;
    long writes;
    long reads;
};

// The calls each stream call makes on its raw file, counted with buffering off: with it on,
// the same calls are gathered before they reach the system.
TEST_F(StreamTest, RawCallsPerCall) {
    const CallCase cases[] = {
        {CIPHER_SCRAMBLE, 0, 1, 1},     {CIPHER_SCRAMBLE, 100, 1, 1},
        {CIPHER_SCRAMBLE, 8192, 2, 1},  {CIPHER_SCRAMBLE, 8193, 2, 1},
        {CIPHER_SCRAMBLE, 16384, 3, 1}, {CIPHER_AES128, 0, 1, 1},
        {CIPHER_AES128, 15, 1, 1},      {CIPHER_AES128, 16, 1, 1},
        {CIPHER_AES128, 260, 2, 2},     {CIPHER_AES128, 8192, 1, 1},
        {CIPHER_AES128, 8193, 2, 2},    {CIPHER_AES128, 8208, 2, 2},
        {CIPHER_AES128, 20000, 3, 3},
    };
    const Bytes data = RandomBytes(20000, 5);
    for (const CallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.length);
        {
            auto s = Open(c.type, OPEN_WRITE);
            ASSERT_EQ(AR_OK, s->GetRawFile().SetBuffering(false));
            fault::Reset();
            ASSERT_EQ(AR_OK, s->Write(data.data(), c.length));
            EXPECT_EQ(c.writes, fault::Count(FaultKind::Write));
            EXPECT_EQ(c.writes, fault::Count(FaultKind::Any));
        }
        auto s = Open(c.type, OPEN_READ);
        ASSERT_EQ(AR_OK, s->GetRawFile().SetBuffering(false));
        fault::Reset();
        Bytes back(c.length);
        ASSERT_EQ(AR_OK, s->Read(back.data(), c.length));
        EXPECT_EQ(c.reads, fault::Count(FaultKind::Any));
        EXPECT_EQ(Slice(data, 0, c.length), back);
    }
}

// The calls of an archive's writing (header through the raw file, integers, names, content
// chunks and their remainders, a seek back to a field) give the same file with the raw
// file's buffering on and off, and read back in the same calls either way.
TEST_F(StreamTest, BufferingKeepsEveryByte) {
    const Bytes data = RandomBytes(40100, 9);
    struct Call {
        std::int32_t seekTo; // -1: no seek
        std::uint32_t length;
    };
    std::vector<Call> calls;
    for (int i = 0; i < 400; ++i) {
        calls.push_back({-1, 4});
        calls.push_back({-1, i % 7 == 0 ? 260u : 4u});
    }
    for (std::uint32_t n : {8192u, 8192u, 8192u, 3001u, 0u, 15u, 16u, 40000u, 8193u})
        calls.push_back({-1, n});
    calls.push_back({32, 4}); // the first field again, with the bytes it holds
    for (int type : {CIPHER_SCRAMBLE, CIPHER_AES128}) {
        SCOPED_TRACE(type);
        Bytes files[2];
        for (int buffered = 0; buffered < 2; ++buffered) {
            auto s = Open(type, OPEN_WRITE);
            ASSERT_EQ(AR_OK, s->GetRawFile().SetBuffering(buffered == 1));
            ASSERT_EQ(AR_OK, s->GetRawFile().Write(data.data(), 32));
            ASSERT_EQ(AR_OK, s->Seek(32, 0));
            for (const Call& c : calls) {
                if (c.seekTo >= 0) {
                    ASSERT_EQ(AR_OK, s->Seek(c.seekTo, 0));
                }
                ASSERT_EQ(AR_OK, s->Write(data.data() + 100, c.length));
            }
            EXPECT_EQ(AR_OK, s->Close());
            files[buffered] = ReadAll(file);
        }
        EXPECT_EQ(files[0], files[1]);

        for (int buffered = 0; buffered < 2; ++buffered) {
            auto s = Open(type, OPEN_READ);
            ASSERT_EQ(AR_OK, s->GetRawFile().SetBuffering(buffered == 1));
            ASSERT_EQ(AR_OK, s->Seek(32, 0));
            Bytes back(40000);
            for (std::size_t k = 0; k + 1 < calls.size(); ++k) {
                ASSERT_EQ(AR_OK, s->Read(back.data(), calls[k].length));
                ASSERT_EQ(Slice(data, 100, calls[k].length), Slice(back, 0, calls[k].length)) << k;
            }
        }
    }
}

TEST_F(StreamTest, ZeroByteCallsChangeNothing) {
    for (int type : {CIPHER_SCRAMBLE, CIPHER_AES128}) {
        SCOPED_TRACE(type);
        auto w = Open(type, OPEN_WRITE);
        ASSERT_EQ(AR_OK, w->Seek(5, 0));
        EXPECT_EQ(AR_OK, w->Write(nullptr, 0));
        EXPECT_EQ(5, w->GetPosition());
        EXPECT_EQ(0u, ReadAll(file).size());
        std::uint8_t b = 0;
        auto r = Open(type, OPEN_READ);
        EXPECT_EQ(AR_OK, r->Read(&b, 0));
        EXPECT_EQ(0, r->GetPosition());
    }
}

TEST_F(StreamTest, SeekSetsThePositionOnlyOnSuccess) {
    testutil::WriteAll(file, Bytes(100, 0));
    auto s = Open(CIPHER_SCRAMBLE, OPEN_READ);
    ASSERT_EQ(AR_OK, s->Seek(40, 0));
    EXPECT_EQ(40, s->GetPosition());
    EXPECT_EQ(AR_SEEK, s->Seek(-1, 0));
    EXPECT_EQ(AR_SEEK, s->Seek(0, 7));
    fault::Arm(FaultKind::Seek, 1);
    EXPECT_EQ(AR_SEEK, s->Seek(10, 0));
    EXPECT_EQ(40, s->GetPosition());
    ASSERT_EQ(AR_OK, s->Seek(8, 1));
    EXPECT_EQ(48, s->GetPosition());
    ASSERT_EQ(AR_OK, s->Seek(-10, 2));
    EXPECT_EQ(90, s->GetPosition());
    EXPECT_EQ(0, s->Close());
    EXPECT_EQ(90, s->GetPosition());
    EXPECT_EQ(0, s->Open(file.c_str(), OPEN_READ));
    EXPECT_EQ(90, s->GetPosition());
}

TEST_F(StreamTest, RawFileBypassesCipherAndPosition) {
    const Bytes header = RandomBytes(32, 6);
    const std::uint8_t body[4] = {1, 2, 3, 4};
    {
        auto s = Open(CIPHER_AES128, OPEN_WRITE);
        ASSERT_EQ(AR_OK, s->GetRawFile().Write(header.data(), 32));
        EXPECT_EQ(0, s->GetPosition());
        ASSERT_EQ(AR_OK, s->Seek(32, 0));
        ASSERT_EQ(AR_OK, s->Write(body, 4));
    }
    const Bytes got = ReadAll(file);
    EXPECT_EQ(header, Slice(got, 0, 32));
    EXPECT_EQ(Scrambled(kKey, body, 4, 32), Slice(got, 32, 4));
}

// A failed raw write or read: the scramble path has counted every byte it encoded, the AES
// block path none of the call's blocks. (Unbuffered, so that a raw write fails inside the call.)
TEST_F(StreamTest, PositionAfterFailedTransfers) {
    const Bytes data = RandomBytes(20000, 7);
    struct Case {
        int type;
        std::int32_t afterFailedWrite;
    };
    for (const Case& c : {Case{CIPHER_SCRAMBLE, 100 + 16384}, Case{CIPHER_AES128, 100}}) {
        SCOPED_TRACE(c.type);
        {
            auto s = Open(c.type, OPEN_WRITE);
            ASSERT_EQ(AR_OK, s->GetRawFile().SetBuffering(false));
            ASSERT_EQ(AR_OK, s->Seek(100, 0));
            fault::Arm(FaultKind::Write, 2);
            EXPECT_EQ(AR_WRITE, s->Write(data.data(), 20000));
            EXPECT_EQ(c.afterFailedWrite, s->GetPosition());
        }
        EXPECT_EQ(100u + 8192, ReadAll(file).size()); // bytes already written stay
        auto s = Open(c.type, OPEN_READ);
        ASSERT_EQ(AR_OK, s->Seek(100, 0));
        Bytes back(20000);
        EXPECT_EQ(AR_READ, s->Read(back.data(), 20000)); // the file is too short
        EXPECT_EQ(100, s->GetPosition());
        fault::Arm(FaultKind::Read, 1);
        ASSERT_EQ(AR_OK, s->Seek(100, 0));
        EXPECT_EQ(AR_READ, s->Read(back.data(), 8));
        EXPECT_EQ(100, s->GetPosition());
    }
}

TEST_F(StreamTest, SetKeyLengths) {
    const Bytes data = RandomBytes(40, 8);
    auto write = [&](int type, const Bytes& key, std::uint32_t keyLength) {
        auto s = CreateCipherStream(type);
        s->SetKey(kKey.data(), 16);
        s->SetKey(key.data(), keyLength);
        EXPECT_EQ(0, s->Open(file.c_str(), OPEN_WRITE));
        EXPECT_EQ(AR_OK, s->Write(data.data(), 40));
        s.reset();
        return ReadAll(file);
    };
    Bytes longKey = RandomBytes(24, 9);
    const Bytes first16 = Slice(longKey, 0, 16);
    Bytes mixed = kKey;
    std::copy(longKey.begin(), longKey.begin() + 4, mixed.begin());
    for (int type : {CIPHER_SCRAMBLE, CIPHER_AES128}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(write(type, first16, 16), write(type, longKey, 24));
        // A short key replaces the first bytes only, and is never read past its end.
        const Bytes shortKey = Slice(longKey, 0, 4);
        EXPECT_EQ(write(type, mixed, 16), write(type, shortKey, 4));
    }
}

TEST_F(StreamTest, FailedOpenAndDestruction) {
    auto s = CreateCipherStream(CIPHER_AES128);
    s->SetKey(kKey.data(), 16);
    EXPECT_EQ(AR_READ, s->Open((dir / "missing").c_str(), OPEN_READ));
    EXPECT_FALSE(s->GetRawFile().IsOpen());
    EXPECT_EQ(AR_WRITE, s->Write("x", 1));
    EXPECT_EQ(AR_WRITE, s->Write(kKey.data(), 16));

    const int before = testutil::OpenDescriptorCount();
    auto open = Open(CIPHER_SCRAMBLE, OPEN_WRITE);
    EXPECT_EQ(before + 1, testutil::OpenDescriptorCount());
    open.reset();
    EXPECT_EQ(before, testutil::OpenDescriptorCount());
}

} // namespace
