#include "ui/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "stream/Platform.h"

namespace {

// Closes a descriptor when it goes.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

} // namespace

std::string PrivateFolderName() {
    return "tessor-" + std::to_string(::geteuid());
}

PrivateFolderResult PreparePrivateFolder(std::string_view temp, std::string& folder, int& error) {
    error = 0;
    std::string base(temp);
    while (base.size() > 1 && base.back() == PATH_SEP)
        base.pop_back();
    if (base.empty()) {
        error = ENOENT;
        return PrivateFolderResult::Failed;
    }
    std::string path = base;
    if (path.back() != PATH_SEP)
        path += PATH_SEP;
    path += PrivateFolderName();
    if (path.size() >= DISK_PATH_MAX)
        return PrivateFolderResult::TooLong;

    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return PrivateFolderResult::Failed;
    }
    // Opened without following a link, and checked through the descriptor, so that what is
    // checked is what stands there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        struct stat st {};
        if (error != ELOOP && error != ENOTDIR)
            return PrivateFolderResult::Failed;
        const bool link =
            error == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        error = 0;
        return link ? PrivateFolderResult::IsLink : PrivateFolderResult::NotFolder;
    }
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return PrivateFolderResult::Failed;
    }
    if (!S_ISDIR(st.st_mode))
        return PrivateFolderResult::NotFolder;
    if (st.st_uid != ::geteuid())
        return PrivateFolderResult::NotOwned;
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = errno;
        return PrivateFolderResult::Failed;
    }
    folder = std::move(path);
    return PrivateFolderResult::Ok;
}
