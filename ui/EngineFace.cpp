#include "ui/EngineFace.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/ArcFormat2.h"

ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath) {
    CArcRoot* root = node.GetArchive();
    ArFailure failure;
    if (root != nullptr && root->GetLastFailure().nCode == code)
        failure = root->GetLastFailure();
    failure.nCode = code;
    if (failure.strPath.empty()) {
        // The path concerned: the one given for what concerns it, else the archive's own.
        switch (code) {
        case AR_NOT_FOUND:
        case AR_NOT_REGULAR:
        case AR_IS_ARCHIVE:
        case AR_HOLDS_ARCHIVE:
        case AR_NO_FOLDER:
        case AR_COPY_MISSING:
        case AR_COPY_CONFLICT:
        case AR_TOO_DEEP:
            failure.strPath = diskPath;
            break;
        default:
            if (root != nullptr)
                failure.strPath = root->GetPath();
            break;
        }
    }
    return failure;
}

KeyFileNeed KeyFileNeedOf(const char* path) {
    const F2SlotKinds kinds = Format2SlotKinds(path);
    if (!kinds.keyFile)
        return KeyFileNeed::None;
    return kinds.password ? KeyFileNeed::Optional : KeyFileNeed::Required;
}

namespace {

bool Given(const char* keyFile) {
    return keyFile != nullptr && *keyFile != '\0';
}

// After a key file opened no slot: whether the password alone is worth a try (a slot of the
// password alone is there).
bool TryWithoutKeyFile(const char* path, const char* keyFile, int rc) {
    return rc == AR_WRONG_PASSWORD && Given(keyFile) && Format2SlotKinds(path).password;
}

} // namespace

CArcRoot* OpenArchiveWithReason(const char* path, const char* password, const char* keyFile,
                                ArFailure& failure) {
    failure = ArFailure{};
    CArcRoot* root = OpenArchive(path, password, Given(keyFile) ? keyFile : nullptr, &failure);
    if (root == nullptr && TryWithoutKeyFile(path, keyFile, failure.nCode))
        root = OpenArchive(path, password, nullptr, &failure);
    if (root == nullptr) {
        if (failure.strPath.empty())
            failure.strPath = path;
        return nullptr;
    }
    // The window frees old backups on a worker after each operation (CArcDlg::RunOperation).
    root->SetDeferBackupRelease(true);
    return root;
}

namespace {

// Opens the file at path and reads its header: with a password, until the key opens (a wrong one
// fails); without, only as far as telling the format. Fills failure for a failing step.
int CheckHeader(const char* path, const char* password, const char* keyFile, ArFailure& failure,
                ArcOpenedSlot* slot = nullptr) {
    CRawFile file;
    if (file.Open(path, OPEN_READ) != 0) {
        failure.nCode = AR_OPEN_MISSING;
        failure.nError = LastSystemError();
        return failure.nCode;
    }
    ArcProbe probe;
    int rc = ProbeArchive(file, probe);
    if (rc == AR_OK && password == nullptr)
        rc = RecognizeFormat(probe);
    std::unique_ptr<CArcFormat> format;
    bool withKeyFile = Given(keyFile);
    if (rc == AR_OK && password != nullptr) {
        rc = OpenFormat(probe, file, password, format, withKeyFile ? keyFile : nullptr);
        if (TryWithoutKeyFile(path, keyFile, rc)) {
            withKeyFile = false;
            rc = OpenFormat(probe, file, password, format);
        }
    }
    if (rc == AR_OK) {
        failure = ArFailure{};
        if (slot != nullptr) {
            const CArcFormatV2* v2 = dynamic_cast<const CArcFormatV2*>(format.get());
            *slot =
                ArcOpenedSlot{v2 != nullptr ? v2->OpenedSlot() : -1, v2 != nullptr && withKeyFile};
        }
        return AR_OK;
    }
    failure.nCode = rc;
    failure.step = ArStep::ReadHeader;
    if (rc == AR_KEY_FILE)
        failure.strPath = keyFile;
    if (rc == AR_READ || rc == AR_KEY_FILE)
        failure.nError = LastSystemError();
    return rc;
}

} // namespace

int CheckArchiveFile(const char* path, ArFailure& failure) {
    failure = ArFailure{AR_OK, 0, path, ArStep::OpenArchive};
    struct stat st {};
    if (::stat(path, &st) != 0) {
        failure.nCode = AR_OPEN_MISSING;
        failure.nError = errno;
        return failure.nCode;
    }
    if (S_ISDIR(st.st_mode)) {
        failure.nCode = AR_OPEN_MISSING;
        failure.nError = EISDIR;
        return failure.nCode;
    }
    if (!S_ISREG(st.st_mode)) {
        failure.nCode = AR_NOT_ARCHIVE;
        return failure.nCode;
    }
    // The header's checks without the password: a wrong one is still an archive.
    return CheckHeader(path, nullptr, nullptr, failure);
}

int CheckArchivePassword(const CArcRoot& root, const char* password, const char* keyFile,
                         ArFailure& failure, ArcOpenedSlot* slot) {
    const char* path = root.GetPath();
    failure = ArFailure{AR_OK, 0, path, ArStep::OpenArchive};
    return CheckHeader(path, password, keyFile, failure, slot);
}
