#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Buffers that system calls copy into and out of start on a cache line: the kernel copies into
// a buffer that does not at a third of the speed.
inline constexpr std::size_t RAW_ALIGN = 64;
struct AlignedDelete {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{RAW_ALIGN}); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;
// n bytes starting on a cache line, or none when memory runs out.
inline AlignedBuffer AllocateAligned(std::size_t n) {
    return AlignedBuffer(
        static_cast<std::uint8_t*>(::operator new[](n, std::align_val_t{RAW_ALIGN}, std::nothrow)));
}

inline constexpr int OPEN_READ = 0;  // read only
inline constexpr int OPEN_WRITE = 1; // write only; create (mode 0600) or truncate
// Flags that may be added to either mode.
inline constexpr int OPEN_NOFOLLOW = 0x10; // a symbolic link at the path is refused, not followed
inline constexpr int OPEN_DEVICE = 0x20;   // a character device (such as /dev/null) will do too

// The system's error number (errno) of the last call of the raw layer that failed on this
// thread: every failing call of CRawFile, the path utilities, CDiskFolder and CFileLock notes
// it, 0 when the failure had none of the system's (a file that ended early, a file of the
// wrong kind). Read it right after the failing call; later calls that fail replace it.
int LastSystemError();
void NoteSystemError(int error);

// The system's one file handle: a wrapper over a descriptor that turns every failed call and
// every short transfer into a result code. Each Read and Write is one logical transfer of
// exactly the length asked for (interrupted or partial system calls are resumed).
//
// Sequential traffic is batched: writes gather in a buffer that grows to RAW_BATCH bytes and
// reach the system when it is full, at Flush, Seek, Sync, Close and before any positioned
// transfer; once the buffer has its full size, a helper thread writes each full buffer while
// the caller fills a second one (one buffer at a time is out, and nothing else touches the
// descriptor until it is written); reads after the first one since opening or seeking fill a
// read-ahead window that doubles with each refill up to RAW_BATCH bytes. The first transfer after
// an open or a seek goes straight to the system, so a handle that moves one small piece allocates
// nothing; a seek to a spot inside the bytes read ahead keeps them, and the window, and makes no
// system call. A write failure that shows only when the buffer reaches the system is reported by
// that Flush, Seek, Sync or Close, and by every later Flush, Sync and Close of the handle.
class CRawFile {
public:
    // Bytes a buffered handle moves per system call at most.
    static constexpr std::size_t RAW_BATCH = 1u << 20;

    CRawFile();
    ~CRawFile(); // closes; data that cannot be written then is lost unreported: Close first
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    // AR_OK when the handle is open afterwards; otherwise why not, as OpenError gives it.
    // Modes other than OPEN_READ and OPEN_WRITE (with the flags above) open nothing: AR_OK
    // while the handle stays open from before, AR_READ when it is closed. The open never
    // blocks (a pipe at the path does not wait for its other end) and the descriptor is not
    // inherited by programs started later. Only a regular file is kept open; anything else is
    // closed again at once.
    [[nodiscard]] int Open(const char* path, int mode);
    // Opens, for writing, a second handle on the file that other has open, with a file offset
    // of its own: two threads may then write one file at places apart through the two handles.
    // The file is reached through other's descriptor (the system's /proc/self/fd link), never
    // by a path name that another program could point elsewhere; nothing is truncated, and the
    // early-writeback setting is other's. AR_OK, or AR_WRITE when the file cannot be opened so
    // (the caller then writes through other alone).
    [[nodiscard]] int OpenAgain(const CRawFile& other);
    // Why the last Open left the handle closed: AR_NOT_REGULAR when the path is a link (under
    // OPEN_NOFOLLOW), a folder, a pipe or another special file; otherwise AR_READ or AR_WRITE
    // by the mode. AR_OK after an Open that succeeded.
    int OpenError() const { return m_nOpenError; }
    // Writes what is buffered and closes the descriptor if open. AR_OK, or AR_WRITE when some
    // data written through the handle did not reach the file; closed afterwards either way.
    [[nodiscard]] int Close();
    // Writes what is buffered; AR_OK, or AR_WRITE when some data written did not reach the file.
    [[nodiscard]] int Flush();
    [[nodiscard]] int Write(const void* data, std::uint32_t length); // AR_OK or AR_WRITE
    [[nodiscard]] int Read(void* buffer, std::uint32_t length);      // AR_OK or AR_READ
    // Room in the write buffer for the next n bytes of a sequential write, for a caller that
    // makes them in place (and then calls Commit(n)) instead of writing them from a buffer of
    // its own: the same bytes reach the file, with one copy less. space is none when the bytes
    // are to go through Write instead (no buffering, the first write after an open or a seek,
    // a piece too large to buffer). AR_OK, or AR_WRITE when buffered bytes could not be
    // written to make room.
    [[nodiscard]] int WriteSpace(std::size_t n, std::uint8_t*& space);
    // The n bytes made in the room WriteSpace gave are written (buffered).
    void Commit(std::size_t n) { m_nPending += n; }
    // The next n bytes of a sequential read where the read-ahead holds them all, for a caller
    // that takes them in place instead of having them copied out: the file offset moves past
    // them as Read would move it, and they stay valid until the next call on the handle. None
    // when they are to be read through Read instead (no buffering, written bytes pending, not
    // all of them read ahead).
    const std::uint8_t* ReadSpan(std::size_t n);
    // origin 0 from the start, 1 from the current offset, 2 from the end; AR_OK, AR_SEEK, or
    // AR_WRITE when buffered data could not be written first.
    [[nodiscard]] int Seek(std::int64_t offset, int origin);
    // The same, reporting the resulting offset from the start of the file.
    [[nodiscard]] int Seek(std::int64_t offset, int origin, std::int64_t& newOffset);
    // Writes what is buffered and flushes the file's data to stable storage; AR_OK, AR_WRITE
    // (see Flush) or AR_SYNC.
    [[nodiscard]] int Sync();
    // The file's present length in bytes, buffered data included; AR_OK or AR_READ.
    [[nodiscard]] int GetLength(std::int64_t& length) const;

    // Reads exactly length bytes at offset with positioned reads, past the buffer: the handle's
    // offset and buffer are neither used nor changed, so that many threads may read one open
    // handle at once. AR_OK, or AR_READ (an error, or the file ends before).
    [[nodiscard]] int ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) const;

    // Copies length bytes from src at srcOffset to this file at dstOffset. Where the distance
    // between the offsets is a multiple of the page size the kernel copies file to file; else,
    // and where the kernel refuses, large positioned reads and writes carry the bytes. Neither
    // file's own offset is used or changed. AR_READ when src ends early, AR_WRITE when writing
    // fails. Within one file the target range may overlap the source only when it lies before
    // it.
    [[nodiscard]] int CopyFrom(CRawFile& src, std::int64_t srcOffset, std::int64_t dstOffset,
                               std::int64_t length);
    // The same through positioned reads and writes only, each piece changed in place by
    // filter(piece, n, at, context) on its way, at being the piece's distance from srcOffset;
    // pieces start at multiples of 16 bytes from srcOffset and come in order.
    using CopyFilter = void (*)(std::uint8_t* piece, std::size_t n, std::int64_t at,
                                const void* context);
    [[nodiscard]] int CopyFrom(CRawFile& src, std::int64_t srcOffset, std::int64_t dstOffset,
                               std::int64_t length, CopyFilter filter, const void* context);

    // Off: every Read and Write is one transfer of the system's at once, as asked (for
    // descriptors another party reads as they are written, and for tests that count calls).
    // Turning it off writes what is buffered first; AR_OK or as Flush.
    int SetBuffering(bool on);
    // On: the system is asked every few MiB of written data to start writing it back, so that
    // a final Sync has less left to do. Off by default.
    void SetEarlyWriteback(bool on) { m_bEarlyWriteback = on; }

    // Takes a descriptor opened elsewhere (for example standard output); owned when own is true.
    // What the handle buffered for its earlier descriptor is written first.
    void Attach(int fd, bool own);
    // Gives up the descriptor, now the caller's, leaving the handle closed: for handing an open
    // file on to another handle. -1 when the handle is closed or its buffered data could not
    // be written (the handle then stays open).
    int Release();
    bool IsOpen() const { return m_nFile >= 0; }
    int GetDescriptor() const { return m_nFile; }

private:
    struct WriteBehind;

    bool FlushPending(); // writes the pending bytes; false when that fails
    // The buffer is full-size: a full one goes to the helper thread.
    bool Streaming() const { return m_bSequential && m_nCapacity == RAW_BATCH && m_nPending > 0; }
    bool HandOff();                   // the pending bytes to the helper; false when a write failed
    bool Settle();                    // waits for the helper's write; false when it failed
    bool WritebackDue(std::size_t n); // counts written bytes; true when writeback is due
    void Lose();                      // some written data did not arrive: errno tells why
    int Lost() const;                 // AR_WRITE, noting why the lost data did not arrive
    bool DropReadAhead();             // gives back unread read-ahead bytes to the descriptor
    bool Reserve(std::size_t);        // a buffer of at least that many bytes, empty
    bool WriteThrough(const std::uint8_t* data, std::size_t n);
    bool ReadThrough(std::uint8_t* p, std::size_t n); // one read of exactly n bytes
    void Advance(std::size_t n);                      // the descriptor moved n bytes on
    void Written(std::size_t n);                      // counts written bytes toward early writeback
    void ResetBuffer();

    int m_nFile = -1;
    bool m_bOwned = true;
    bool m_bBuffered = true;
    bool m_bEarlyWriteback = false;
    bool m_bLost = false;       // some written data did not reach the file since opening
    int m_nLostError = 0;       // the system's error number when it did not
    bool m_bWrote = false;      // some data reached the file since opening
    bool m_bSequential = false; // a transfer happened since the last open or seek
    AlignedBuffer m_pBuffer;
    std::size_t m_nCapacity = 0;
    AlignedBuffer m_pSpare; // the buffer the helper writes, or the next one to fill
    std::size_t m_nSpareCapacity = 0;
    std::unique_ptr<WriteBehind> m_pBehind;
    std::size_t m_nPending = 0;  // bytes written into the buffer, not yet to the system
    std::size_t m_nReadPos = 0;  // read-ahead: next unread byte
    std::size_t m_nReadEnd = 0;  // read-ahead: end of the bytes read
    std::size_t m_nWindow = 0;   // the next read-ahead's size
    std::size_t m_nUnsynced = 0; // bytes written since the last writeback request
    std::int64_t m_nPos = -1;    // the descriptor's offset where known, else -1
    int m_nOpenError = 0;
};
