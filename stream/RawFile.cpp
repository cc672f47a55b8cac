#include "stream/RawFile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "stream/ArResult.h"
#include "stream/FaultInjector.h"

namespace {

// The first buffer of a handle; it doubles each time it overflows, up to RAW_BATCH.
constexpr std::size_t kFirstBatch = 64u << 10;
// Early writeback asks the system to start writing after this many bytes.
constexpr std::size_t kWritebackStep = 8u << 20;
// The kernel copy is used where source and target offsets differ by a multiple of this.
constexpr std::int64_t kPage = 4096;
// A copy through positioned calls when no buffer can be had.
constexpr std::size_t kStackPiece = 16u << 10;

// Notes the system's error number of a failed call for LastSystemError, and returns code.
int Failed(int code) {
    NoteSystemError(errno);
    return code;
}

// True for a closed handle's descriptor, which fails every call as the system would.
bool Closed(int fd) {
    if (fd >= 0)
        return false;
    errno = EBADF;
    return true;
}

thread_local int t_lastError = 0;

// Runs transfer(p, n, done) until n bytes have moved, resuming after interruptions and partial
// transfers; false when a call fails or moves nothing (the end of the file).
template <class Byte, class Transfer> bool TransferAll(Byte* p, std::size_t n, Transfer transfer) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = transfer(p + done, n - done, done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = 0; // the end of the file: no error of the system's
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
    return TransferAll(
        p, n, [fd](std::uint8_t* at, std::size_t left, std::size_t) { return read(fd, at, left); });
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    return TransferAll(p, n, [fd](const std::uint8_t* at, std::size_t left, std::size_t) {
        return write(fd, at, left);
    });
}

bool PreadAll(int fd, std::uint8_t* p, std::size_t n, std::int64_t offset) {
    return TransferAll(p, n, [fd, offset](std::uint8_t* at, std::size_t left, std::size_t done) {
        return pread(fd, at, left, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

bool PwriteAll(int fd, const std::uint8_t* p, std::size_t n, std::int64_t offset) {
    return TransferAll(
        p, n, [fd, offset](const std::uint8_t* at, std::size_t left, std::size_t done) {
            return pwrite(fd, at, left,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        });
}

} // namespace

// The helper thread of a handle that writes full-size buffers: it writes one buffer (and asks
// for writeback when due) while the handle's caller fills the other. One job at a time; the
// handle waits for it before anything else touches the descriptor or the buffer. A job of no
// bytes only asks for writeback, so that the caller goes on while the system starts it.
struct CRawFile::WriteBehind {
    std::mutex mutex;
    std::condition_variable changed;
    // The job, while busy.
    int fd = -1;
    const std::uint8_t* data = nullptr;
    std::size_t n = 0;
    bool writeback = false;
    bool busy = false;
    bool quit = false;
    // How the last job ended: the system's error number when its write failed.
    bool failed = false;
    int error = 0;
    std::thread thread; // last: it starts when everything above is set

    WriteBehind() : thread([this] { Run(); }) {}
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }

    void Start(int file, const std::uint8_t* bytes, std::size_t count, bool hint) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fd = file;
            data = bytes;
            n = count;
            writeback = hint;
            busy = true;
        }
        changed.notify_all();
    }

    // A job that only asks for writeback of file, when no job runs; false when one does.
    bool TryStartWriteback(int file) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (busy)
                return false;
            fd = file;
            data = nullptr;
            n = 0;
            writeback = true;
            busy = true;
        }
        changed.notify_all();
        return true;
    }

    // Waits until no job runs.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !busy; });
    }

    // After Wait: false when the last job failed (its error number then in errno), once.
    bool Collect() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failed)
            return true;
        failed = false;
        errno = error;
        return false;
    }

    void Run() {
        // Signals stay with the threads that were there before: a handler never runs here.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return busy || quit; });
            if (!busy)
                return;
            lock.unlock();
            const bool ok = n == 0 || WriteAll(fd, data, n);
            const int e = errno;
            // A hint only: whatever fails here, Sync reports.
            if (ok && writeback)
                (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            lock.lock();
            failed = !ok;
            error = ok ? 0 : e;
            busy = false;
            changed.notify_all();
        }
    }
};

int LastSystemError() {
    return t_lastError;
}

void NoteSystemError(int error) {
    t_lastError = error;
}

CRawFile::CRawFile() = default;

CRawFile::~CRawFile() {
    (void)Close();
}

int CRawFile::Open(const char* path, int mode) {
    constexpr int kFlags = OPEN_NOFOLLOW | OPEN_DEVICE;
    const int base = mode & ~kFlags;
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (base == OPEN_READ)
        flags |= O_RDONLY;
    else if (base == OPEN_WRITE)
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else
        return IsOpen() ? AR_OK : AR_READ;
    if ((mode & OPEN_NOFOLLOW) != 0)
        flags |= O_NOFOLLOW;

    (void)Close();
    const int failure = base == OPEN_READ ? AR_READ : AR_WRITE;
    m_nOpenError = failure;
    if (path == nullptr) {
        NoteSystemError(EINVAL);
        return failure;
    }
    if (fault::Hit(FaultKind::Open))
        return Failed(failure);
    int fd;
    do {
        fd = open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A link refused by O_NOFOLLOW, a folder opened for writing, a pipe without a reader.
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
            m_nOpenError = AR_NOT_REGULAR;
        return Failed(m_nOpenError);
    }
    // Only now is it known what was opened: the path may have changed since any earlier look.
    struct stat st {};
    const bool fits = fstat(fd, &st) == 0 &&
                      (S_ISREG(st.st_mode) || ((mode & OPEN_DEVICE) != 0 && S_ISCHR(st.st_mode)));
    if (!fits) {
        // A folder has an error number of its own; other kinds have none.
        NoteSystemError(S_ISDIR(st.st_mode) ? EISDIR : 0);
        close(fd);
        m_nOpenError = AR_NOT_REGULAR;
        return m_nOpenError;
    }
    m_nFile = fd;
    m_bOwned = true;
    m_nOpenError = AR_OK;
    m_nPos = 0;
    return AR_OK;
}

int CRawFile::OpenAgain(const CRawFile& other) {
    (void)Close();
    m_nOpenError = AR_WRITE;
    if (Closed(other.m_nFile))
        return Failed(AR_WRITE);
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", other.m_nFile);
    int fd;
    do {
        fd = open(link, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failed(AR_WRITE);
    // The link must have given the very file: same device and inode, a regular file.
    struct stat mine {};
    struct stat theirs {};
    if (fstat(fd, &mine) != 0 || fstat(other.m_nFile, &theirs) != 0 || !S_ISREG(mine.st_mode) ||
        mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino) {
        NoteSystemError(0);
        close(fd);
        return AR_WRITE;
    }
    m_nFile = fd;
    m_bOwned = true;
    m_nOpenError = AR_OK;
    m_nPos = 0;
    m_bEarlyWriteback = other.m_bEarlyWriteback;
    return AR_OK;
}

void CRawFile::ResetBuffer() {
    (void)Settle();
    m_pBehind.reset();
    m_pSpare.reset();
    m_nSpareCapacity = 0;
    m_pBuffer.reset();
    m_nCapacity = 0;
    m_nPending = 0;
    m_nReadPos = 0;
    m_nReadEnd = 0;
    m_nWindow = 0;
    m_nUnsynced = 0;
    m_nPos = -1;
    m_bSequential = false;
    m_bLost = false;
    m_nLostError = 0;
    m_bWrote = false;
}

int CRawFile::Close() {
    int rc = AR_OK;
    if (m_nFile >= 0) {
        if (!FlushPending() || m_bLost)
            rc = Lost();
        // Linux releases the descriptor whatever close reports; an error after writing (a
        // network file system, a quota) means data did not arrive.
        if (m_bOwned && close(m_nFile) != 0 && errno != EINTR && m_bWrote && rc == AR_OK)
            rc = Failed(AR_WRITE);
    }
    m_nFile = -1;
    m_bOwned = true;
    ResetBuffer();
    return rc;
}

bool CRawFile::Reserve(std::size_t n) {
    if (m_nCapacity >= n)
        return true;
    AlignedBuffer fresh = AllocateAligned(n);
    if (!fresh)
        return false;
    m_pBuffer = std::move(fresh);
    m_nCapacity = n;
    return true;
}

bool CRawFile::WritebackDue(std::size_t n) {
    m_bWrote = true;
    if (!m_bEarlyWriteback)
        return false;
    m_nUnsynced += n;
    if (m_nUnsynced < kWritebackStep)
        return false;
    m_nUnsynced = 0;
    return true;
}

void CRawFile::Written(std::size_t n) {
    // A hint only: whatever fails here, Sync reports. The helper thread, where it is idle,
    // asks for it (the next transfer through this handle waits for it); a handle that only
    // copies gets its helper for that, so that the copy goes on meanwhile.
    if (!WritebackDue(n))
        return;
    if (!m_pBehind) {
        try {
            m_pBehind = std::make_unique<WriteBehind>();
        } catch (...) {
            m_pBehind.reset();
        }
    }
    if (!(m_pBehind && m_pBehind->TryStartWriteback(m_nFile)))
        (void)sync_file_range(m_nFile, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool CRawFile::Settle() {
    if (!m_pBehind)
        return true;
    m_pBehind->Wait();
    if (m_pBehind->Collect())
        return true;
    Lose();
    m_nPos = -1;
    return false;
}

bool CRawFile::HandOff() {
    if (!Settle()) {
        m_nPending = 0;
        return false;
    }
    if (m_nSpareCapacity < m_nCapacity) {
        m_pSpare = AllocateAligned(m_nCapacity);
        m_nSpareCapacity = m_pSpare ? m_nCapacity : 0;
    }
    if (!m_pBehind && m_pSpare) {
        // Without a thread (none to be had), the buffer is written here.
        try {
            m_pBehind = std::make_unique<WriteBehind>();
        } catch (...) {
            m_pBehind.reset();
        }
    }
    if (!m_pBehind || !m_pSpare)
        return FlushPending();
    const std::size_t n = m_nPending;
    m_nPending = 0;
    // The fault seam is asked here, in the caller's thread, after the previous buffer is out.
    if (fault::Hit(FaultKind::Write)) {
        Lose();
        m_nPos = -1;
        return false;
    }
    Advance(n);
    m_pBehind->Start(m_nFile, m_pBuffer.get(), n, WritebackDue(n));
    std::swap(m_pBuffer, m_pSpare);
    std::swap(m_nCapacity, m_nSpareCapacity);
    return true;
}

int CRawFile::Lost() const {
    NoteSystemError(m_nLostError);
    return AR_WRITE;
}

void CRawFile::Lose() {
    m_bLost = true;
    m_nLostError = errno;
    NoteSystemError(errno);
}

bool CRawFile::WriteThrough(const std::uint8_t* data, std::size_t n) {
    if (!Settle())
        return false;
    if (fault::Hit(FaultKind::Write) || !WriteAll(m_nFile, data, n)) {
        Lose();
        m_nPos = -1;
        return false;
    }
    Advance(n);
    Written(n);
    return true;
}

void CRawFile::Advance(std::size_t n) {
    if (m_nPos >= 0)
        m_nPos += static_cast<std::int64_t>(n);
}

bool CRawFile::ReadThrough(std::uint8_t* p, std::size_t n) {
    if (fault::Hit(FaultKind::Read) || !ReadAll(m_nFile, p, n)) {
        m_nPos = -1;
        return false;
    }
    Advance(n);
    return true;
}

int CRawFile::ReadAt(std::int64_t offset, void* buffer, std::uint32_t length) const {
    if (Closed(m_nFile) || offset < 0)
        return Failed(AR_READ);
    if (fault::Hit(FaultKind::Read) ||
        !PreadAll(m_nFile, static_cast<std::uint8_t*>(buffer), length, offset))
        return Failed(AR_READ);
    return AR_OK;
}

bool CRawFile::FlushPending() {
    if (!Settle()) {
        m_nPending = 0;
        return false;
    }
    if (m_nPending == 0)
        return true;
    const std::size_t n = m_nPending;
    m_nPending = 0; // what a failed write leaves is lost, and reported as lost
    return WriteThrough(m_pBuffer.get(), n);
}

bool CRawFile::DropReadAhead() {
    const std::size_t unread = m_nReadEnd - m_nReadPos;
    if (unread > 0) {
        const off_t at = lseek(m_nFile, -static_cast<off_t>(unread), SEEK_CUR);
        if (at < 0) {
            m_nPos = -1;
            return false;
        }
        m_nPos = at;
    }
    m_nReadPos = 0;
    m_nReadEnd = 0;
    return true;
}

int CRawFile::Flush() {
    if (m_nFile < 0)
        return AR_OK;
    return FlushPending() && !m_bLost ? AR_OK : Lost();
}

int CRawFile::SetBuffering(bool on) {
    int rc = AR_OK;
    if (!on && m_nFile >= 0) {
        rc = Flush();
        if (!DropReadAhead())
            rc = AR_SEEK;
    }
    m_bBuffered = on;
    if (!on) {
        m_pBuffer.reset();
        m_nCapacity = 0;
        m_nPending = 0;
        m_nReadPos = 0;
        m_nReadEnd = 0;
    }
    return rc;
}

int CRawFile::Write(const void* data, std::uint32_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (!m_bBuffered) {
        if (Closed(m_nFile)) {
            (void)fault::Hit(FaultKind::Write);
            return Failed(AR_WRITE);
        }
        return WriteThrough(p, length) ? AR_OK : AR_WRITE;
    }
    if (Closed(m_nFile))
        return Failed(AR_WRITE);
    if (length == 0)
        return AR_OK;
    if (m_nReadEnd > m_nReadPos && !DropReadAhead())
        return Failed(AR_WRITE);
    m_nReadPos = m_nReadEnd = 0;
    if (m_nPending + length <= m_nCapacity && m_bSequential) {
        std::memcpy(m_pBuffer.get() + m_nPending, p, length);
        m_nPending += length;
        return AR_OK;
    }
    if (!(Streaming() ? HandOff() : FlushPending()))
        return Failed(AR_WRITE);
    // The first write after an open or a seek, and any write of a full buffer or more, go to
    // the system as they are; a smaller one grows the buffer to hold it, so that a run of
    // pieces of one size reaches the helper thread in full buffers.
    std::size_t next = m_nCapacity == 0 ? kFirstBatch : std::min(m_nCapacity * 2, RAW_BATCH);
    while (next <= length && next < RAW_BATCH)
        next *= 2;
    if (!m_bSequential || length >= next || !Reserve(next)) {
        m_bSequential = true;
        return WriteThrough(p, length) ? AR_OK : AR_WRITE;
    }
    std::memcpy(m_pBuffer.get(), p, length);
    m_nPending = length;
    return AR_OK;
}

int CRawFile::WriteSpace(std::size_t n, std::uint8_t*& space) {
    space = nullptr;
    if (!m_bBuffered || m_nFile < 0 || n == 0 || !m_bSequential || m_nReadEnd > m_nReadPos)
        return AR_OK;
    m_nReadPos = m_nReadEnd = 0;
    if (m_nPending + n > m_nCapacity) {
        // As Write does on overflow: what is buffered goes, and the buffer grows.
        if (!(Streaming() ? HandOff() : FlushPending()))
            return AR_WRITE;
        std::size_t next = m_nCapacity == 0 ? kFirstBatch : std::min(m_nCapacity * 2, RAW_BATCH);
        // The caller makes its pieces in place: a piece beyond the next step grows the buffer
        // further, so that pieces of a chunk and its tag are gathered as well as smaller ones.
        while (next < n && next < RAW_BATCH)
            next *= 2;
        if (n > next || !Reserve(next))
            return AR_OK;
    }
    space = m_pBuffer.get() + m_nPending;
    return AR_OK;
}

const std::uint8_t* CRawFile::ReadSpan(std::size_t n) {
    if (!m_bBuffered || Closed(m_nFile) || m_nPending != 0 || m_nReadEnd - m_nReadPos < n)
        return nullptr;
    const std::uint8_t* p = m_pBuffer.get() + m_nReadPos;
    m_nReadPos += n;
    return p;
}

int CRawFile::Read(void* buffer, std::uint32_t length) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    if (!m_bBuffered) {
        if (Closed(m_nFile)) {
            (void)fault::Hit(FaultKind::Read);
            return Failed(AR_READ);
        }
        return ReadThrough(p, length) ? AR_OK : Failed(AR_READ);
    }
    if (Closed(m_nFile))
        return Failed(AR_READ);
    if (length == 0)
        return AR_OK;
    if (!FlushPending())
        return Failed(AR_READ);
    std::size_t n = length;
    const std::size_t have = std::min(n, m_nReadEnd - m_nReadPos);
    if (have > 0) {
        std::memcpy(p, m_pBuffer.get() + m_nReadPos, have);
        m_nReadPos += have;
        p += have;
        n -= have;
        if (n == 0)
            return AR_OK;
    }
    m_nReadPos = m_nReadEnd = 0;

    // The first read after an open or a seek, and a read as large as the window, go straight
    // into the caller's buffer.
    const std::size_t window = m_nWindow == 0 ? kFirstBatch : m_nWindow;
    if (!m_bSequential || n >= window || !Reserve(window)) {
        m_bSequential = true;
        return ReadThrough(p, n) ? AR_OK : Failed(AR_READ);
    }
    m_nWindow = std::min(window * 2, RAW_BATCH);
    if (fault::Hit(FaultKind::Read)) {
        m_nPos = -1;
        return Failed(AR_READ);
    }
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(m_nFile, m_pBuffer.get() + got, window - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = 0;
        if (r <= 0) {
            m_nPos = -1;
            return Failed(AR_READ); // what was read is consumed, as by an unbuffered read
        }
        got += static_cast<std::size_t>(r);
    }
    Advance(got);
    std::memcpy(p, m_pBuffer.get(), n);
    m_nReadPos = n;
    m_nReadEnd = got;
    return AR_OK;
}

int CRawFile::Seek(std::int64_t offset, int origin) {
    std::int64_t ignored = 0;
    return Seek(offset, origin, ignored);
}

int CRawFile::Seek(std::int64_t offset, int origin, std::int64_t& newOffset) {
    int whence;
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return Failed(AR_SEEK);
    }
    // A seek to where sequential writing stands (the next content of a new version begins
    // where the last one ended) keeps the buffer and makes no system call.
    if (m_nPos >= 0 && m_bSequential && m_nReadEnd == 0 && whence != SEEK_END) {
        const std::int64_t here = m_nPos + static_cast<std::int64_t>(m_nPending);
        if ((whence == SEEK_SET ? offset : here + offset) == here) {
            newOffset = here;
            return AR_OK;
        }
    }
    if (!FlushPending())
        return Failed(AR_WRITE);
    // A seek into the bytes read ahead moves within them, without a system call, and keeps
    // them: contents read one after another in file order start there.
    if (m_nReadEnd > 0 && m_nPos >= 0 && whence != SEEK_END) {
        const std::int64_t windowStart = m_nPos - static_cast<std::int64_t>(m_nReadEnd);
        const std::int64_t here = m_nPos - static_cast<std::int64_t>(m_nReadEnd - m_nReadPos);
        const std::int64_t target = whence == SEEK_SET ? offset : here + offset;
        if (target >= windowStart && target <= m_nPos) {
            m_nReadPos = static_cast<std::size_t>(target - windowStart);
            newOffset = target;
            return AR_OK;
        }
    }
    // The descriptor stands past the unread read-ahead bytes.
    off_t delta = offset;
    if (whence == SEEK_CUR)
        delta -= static_cast<off_t>(m_nReadEnd - m_nReadPos);
    if (fault::Hit(FaultKind::Seek) || Closed(m_nFile))
        return Failed(AR_SEEK);
    const off_t r = lseek(m_nFile, delta, whence);
    if (r < 0) {
        m_nPos = -1;
        return Failed(AR_SEEK);
    }
    m_nPos = r;
    m_nReadPos = m_nReadEnd = 0;
    m_nWindow = 0;
    m_bSequential = false;
    newOffset = r;
    return AR_OK;
}

int CRawFile::Sync() {
    if (!FlushPending() || m_bLost)
        return Lost();
    if (fault::Hit(FaultKind::Sync) || Closed(m_nFile))
        return Failed(AR_SYNC);
    int r;
    do {
        r = fsync(m_nFile);
    } while (r < 0 && errno == EINTR);
    m_nUnsynced = 0;
    return r == 0 ? AR_OK : Failed(AR_SYNC);
}

int CRawFile::GetLength(std::int64_t& length) const {
    // A buffer the helper writes counts once it is in the file; a failure is reported later.
    if (m_pBehind)
        m_pBehind->Wait();
    struct stat st {};
    if (Closed(m_nFile) || fstat(m_nFile, &st) != 0)
        return Failed(AR_READ);
    length = static_cast<std::int64_t>(st.st_size);
    if (m_nPending > 0) {
        const off_t at = lseek(m_nFile, 0, SEEK_CUR);
        if (at < 0)
            return Failed(AR_READ);
        length = std::max<std::int64_t>(length, at + static_cast<std::int64_t>(m_nPending));
    }
    return AR_OK;
}

int CRawFile::CopyFrom(CRawFile& src, std::int64_t srcOffset, std::int64_t dstOffset,
                       std::int64_t length) {
    return CopyFrom(src, srcOffset, dstOffset, length, nullptr, nullptr);
}

int CRawFile::CopyFrom(CRawFile& src, std::int64_t srcOffset, std::int64_t dstOffset,
                       std::int64_t length, CopyFilter filter, const void* context) {
    if (Closed(m_nFile) || dstOffset < 0)
        return Failed(AR_WRITE);
    if (Closed(src.m_nFile) || srcOffset < 0 || length < 0)
        return Failed(AR_READ);
    // Both files as their handles have them: what this one buffered is written, and what it
    // read ahead given back; what src buffered for writing is in the file before it is read.
    if (!FlushPending() || !DropReadAhead())
        return Failed(AR_WRITE);
    if (!src.FlushPending())
        return Failed(AR_READ);

    // The kernel copies in place (and may share extents) where the pages line up; each call
    // may move less than asked.
    bool kernel = filter == nullptr && (dstOffset - srcOffset) % kPage == 0;
    while (length > 0 && kernel) {
        if (fault::Hit(FaultKind::Copy))
            return Failed(AR_WRITE);
        loff_t in = srcOffset;
        loff_t out = dstOffset;
        const ssize_t r =
            copy_file_range(src.m_nFile, &in, m_nFile, &out, static_cast<std::size_t>(length), 0);
        if (r > 0) {
            srcOffset += r;
            dstOffset += r;
            length -= r;
            Written(static_cast<std::size_t>(r));
        } else if (r == 0) {
            errno = 0;
            return Failed(AR_READ); // the source ended early
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            kernel = false; // refused for these files: copy through a buffer
        } else {
            return Failed(AR_WRITE);
        }
    }
    if (length == 0)
        return AR_OK;

    // Large positioned pieces through this handle's buffer; a target range before the source
    // is safe piece by piece, since each piece is read before it is written.
    std::uint8_t fallback[kStackPiece];
    std::uint8_t* piece = fallback;
    std::size_t pieceSize = kStackPiece;
    if (Reserve(static_cast<std::size_t>(
            std::min<std::int64_t>(length, static_cast<std::int64_t>(RAW_BATCH))))) {
        piece = m_pBuffer.get();
        pieceSize = m_nCapacity;
    }
    if (pieceSize >= 16)
        pieceSize &= ~std::size_t{15};
    for (std::int64_t done = 0; length > 0;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(length, static_cast<std::int64_t>(pieceSize)));
        if (fault::Hit(FaultKind::Copy))
            return Failed(AR_WRITE);
        if (!PreadAll(src.m_nFile, piece, n, srcOffset))
            return Failed(AR_READ);
        if (filter != nullptr)
            filter(piece, n, done, context);
        if (!PwriteAll(m_nFile, piece, n, dstOffset)) {
            Lose();
            return AR_WRITE;
        }
        Written(n);
        srcOffset += static_cast<std::int64_t>(n);
        dstOffset += static_cast<std::int64_t>(n);
        length -= static_cast<std::int64_t>(n);
        done += static_cast<std::int64_t>(n);
    }
    return AR_OK;
}

int CRawFile::Release() {
    if (m_nFile < 0 || !m_bOwned)
        return -1;
    // Nothing may stay behind in the handle: what it buffered goes out, what it read ahead is
    // given back, so the descriptor stands where the handle's reader or writer stood.
    if (!FlushPending() || m_bLost || !DropReadAhead())
        return -1;
    const int fd = m_nFile;
    m_nFile = -1;
    m_bOwned = true;
    ResetBuffer();
    return fd;
}

void CRawFile::Attach(int fd, bool own) {
    (void)Close();
    m_nFile = fd < 0 ? -1 : fd;
    m_bOwned = own;
    m_nPos = -1; // wherever the descriptor stands
}
