#include "ui/EngineFace.h"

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

CArcRoot* OpenArchiveWithReason(const char* path, const char* password, ArFailure& failure) {
    failure = ArFailure{};
    CArcRoot* root = OpenArchive(path, password, &failure);
    if (root == nullptr) {
        if (failure.strPath.empty())
            failure.strPath = path;
        return nullptr;
    }
    // The window frees old backups on a worker after each operation (CArcDlg::RunOperation).
    root->SetDeferBackupRelease(true);
    return root;
}
