#include "stream/RawFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "stream/ArResult.h"
#include "stream/FaultInjector.h"

namespace {

// The fallback copy moves this much per read/write pair.
constexpr std::size_t kCopyBuffer = 65536;

// Runs transfer(p, n, done) until n bytes have moved, resuming after interruptions and partial
// transfers; false when a call fails or moves nothing (the end of the file).
template <class Byte, class Transfer> bool TransferAll(Byte* p, std::size_t n, Transfer transfer) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = transfer(p + done, n - done, done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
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

CRawFile::~CRawFile() {
    Close();
}

int CRawFile::Open(const char* path, int mode) {
    int flags = 0;
    if (mode == OPEN_READ)
        flags = O_RDONLY | O_CLOEXEC;
    else if (mode == OPEN_WRITE)
        flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    else
        return IsOpen() ? 0 : -1;

    Close();
    if (path == nullptr || fault::Hit(FaultKind::Open))
        return -1;
    int fd;
    do {
        fd = open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    m_nFile = fd;
    m_bOwned = true;
    return fd >= 0 ? 0 : -1;
}

int CRawFile::Close() {
    if (m_nFile >= 0 && m_bOwned)
        close(m_nFile); // nothing useful to do when close reports an error
    m_nFile = -1;
    m_bOwned = true;
    return 0;
}

int CRawFile::Write(const void* data, std::uint32_t length) {
    if (fault::Hit(FaultKind::Write) || m_nFile < 0)
        return AR_WRITE;
    const int fd = m_nFile;
    return TransferAll(static_cast<const std::uint8_t*>(data), length,
                       [fd](const std::uint8_t* at, std::size_t left, std::size_t) {
                           return write(fd, at, left);
                       })
               ? AR_OK
               : AR_WRITE;
}

int CRawFile::Read(void* buffer, std::uint32_t length) {
    if (fault::Hit(FaultKind::Read) || m_nFile < 0)
        return AR_READ;
    const int fd = m_nFile;
    return TransferAll(
               static_cast<std::uint8_t*>(buffer), length,
               [fd](std::uint8_t* at, std::size_t left, std::size_t) { return read(fd, at, left); })
               ? AR_OK
               : AR_READ;
}

int CRawFile::Seek(std::int32_t offset, int origin) {
    std::int64_t ignored = 0;
    return Seek(offset, origin, ignored);
}

int CRawFile::Seek(std::int32_t offset, int origin, std::int64_t& newOffset) {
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
        return AR_SEEK;
    }
    if (fault::Hit(FaultKind::Seek) || m_nFile < 0)
        return AR_SEEK;
    const off_t r = lseek(m_nFile, offset, whence);
    if (r < 0)
        return AR_SEEK;
    newOffset = r;
    return AR_OK;
}

int CRawFile::Sync() {
    if (fault::Hit(FaultKind::Sync) || m_nFile < 0)
        return AR_SYNC;
    int r;
    do {
        r = fsync(m_nFile);
    } while (r < 0 && errno == EINTR);
    return r == 0 ? AR_OK : AR_SYNC;
}

int CRawFile::GetLength(std::int64_t& length) const {
    struct stat st {};
    if (m_nFile < 0 || fstat(m_nFile, &st) != 0)
        return AR_READ;
    length = static_cast<std::int64_t>(st.st_size);
    return AR_OK;
}

int CRawFile::ReadAt(void* buffer, std::uint32_t length, std::int64_t offset) {
    if (fault::Hit(FaultKind::Read) || m_nFile < 0 || offset < 0)
        return AR_READ;
    return PreadAll(m_nFile, static_cast<std::uint8_t*>(buffer), length, offset) ? AR_OK : AR_READ;
}

int CRawFile::WriteAt(const void* data, std::uint32_t length, std::int64_t offset) {
    if (fault::Hit(FaultKind::Write) || m_nFile < 0 || offset < 0)
        return AR_WRITE;
    return PwriteAll(m_nFile, static_cast<const std::uint8_t*>(data), length, offset) ? AR_OK
                                                                                      : AR_WRITE;
}

int CRawFile::CopyFrom(CRawFile& src, std::int64_t srcOffset, std::int64_t dstOffset,
                       std::int64_t length) {
    if (m_nFile < 0 || dstOffset < 0)
        return AR_WRITE;
    if (src.m_nFile < 0 || srcOffset < 0 || length < 0)
        return AR_READ;

    // The kernel copies in place (and may share extents); each call may move less than asked.
    bool kernel = true;
    while (length > 0 && kernel) {
        if (fault::Hit(FaultKind::Copy))
            return AR_WRITE;
        loff_t in = srcOffset;
        loff_t out = dstOffset;
        const ssize_t r =
            copy_file_range(src.m_nFile, &in, m_nFile, &out, static_cast<std::size_t>(length), 0);
        if (r > 0) {
            srcOffset += r;
            dstOffset += r;
            length -= r;
        } else if (r == 0) {
            return AR_READ; // the source ended early
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            kernel = false; // refused for these files: copy through a buffer
        } else {
            return AR_WRITE;
        }
    }

    std::uint8_t buffer[kCopyBuffer];
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length, kCopyBuffer));
        if (fault::Hit(FaultKind::Copy))
            return AR_WRITE;
        if (!PreadAll(src.m_nFile, buffer, n, srcOffset))
            return AR_READ;
        if (!PwriteAll(m_nFile, buffer, n, dstOffset))
            return AR_WRITE;
        srcOffset += static_cast<std::int64_t>(n);
        dstOffset += static_cast<std::int64_t>(n);
        length -= static_cast<std::int64_t>(n);
    }
    return AR_OK;
}

void CRawFile::Attach(int fd, bool own) {
    Close();
    m_nFile = fd < 0 ? -1 : fd;
    m_bOwned = own;
}
