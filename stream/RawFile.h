#pragma once
#include <cstdint>

inline constexpr int OPEN_READ = 0;  // read only
inline constexpr int OPEN_WRITE = 1; // write only; create (mode 0600) or truncate

// The system's one file handle: a thin, unbuffered wrapper over a descriptor that turns every
// failed call and every short transfer into a result code. Each Read and Write is one logical
// transfer of exactly the length asked for (interrupted or partial system calls are resumed).
class CRawFile {
public:
    CRawFile() = default;
    ~CRawFile();
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    // 0 when the handle is open afterwards, -1 when not. Modes other than OPEN_READ and
    // OPEN_WRITE open nothing.
    [[nodiscard]] int Open(const char* path, int mode);
    // Closes the descriptor if open; always 0.
    int Close();
    [[nodiscard]] int Write(const void* data, std::uint32_t length); // AR_OK or AR_WRITE
    [[nodiscard]] int Read(void* buffer, std::uint32_t length);      // AR_OK or AR_READ
    // origin 0 from the start, 1 from the current offset, 2 from the end; AR_OK or AR_SEEK.
    [[nodiscard]] int Seek(std::int32_t offset, int origin);
    // The same, reporting the resulting offset from the start of the file.
    [[nodiscard]] int Seek(std::int32_t offset, int origin, std::int64_t& newOffset);
    // Flushes the file's data to stable storage; AR_OK or AR_SYNC.
    [[nodiscard]] int Sync();
    // The file's present length in bytes; AR_OK or AR_READ.
    [[nodiscard]] int GetLength(std::int64_t& length) const;

    // Copies length bytes from src at srcOffset to this file at dstOffset, with the kernel's
    // file-to-file copy where it works and a plain read/write loop otherwise. Neither file's
    // own offset is used or changed. AR_READ when src ends early, AR_WRITE when writing fails.
    // Within one file the target range may overlap the source only when it lies before it.
    [[nodiscard]] int CopyFrom(CRawFile& src, std::int64_t srcOffset, std::int64_t dstOffset,
                               std::int64_t length);
    // Positioned transfers that leave the descriptor's offset alone.
    [[nodiscard]] int ReadAt(void* buffer, std::uint32_t length, std::int64_t offset);
    [[nodiscard]] int WriteAt(const void* data, std::uint32_t length, std::int64_t offset);

    // Takes a descriptor opened elsewhere (for example standard output); owned when own is true.
    void Attach(int fd, bool own);
    bool IsOpen() const { return m_nFile >= 0; }
    int GetDescriptor() const { return m_nFile; }

private:
    int m_nFile = -1;
    bool m_bOwned = true;
};
