#include "ui/EngineFace.h"

ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath) {
    if (CArcRoot* root = node.GetArchive();
        root != nullptr && code != AR_OK && root->GetLastFailure().nCode == code)
        return root->GetLastFailure();
    ArFailure failure;
    failure.nCode = code;
    // The path concerned: the one given for what concerns it, else the archive's own.
    switch (code) {
    case AR_NOT_FOUND:
    case AR_NOT_REGULAR:
    case AR_IS_ARCHIVE:
    case AR_NO_FOLDER:
    case AR_COPY_MISSING:
    case AR_COPY_CONFLICT:
        failure.strPath = diskPath;
        break;
    default:
        if (CArcRoot* root = node.GetArchive())
            failure.strPath = root->GetPath();
        break;
    }
    return failure;
}

CArcRoot* OpenArchiveWithReason(const char* path, const char* password, ArFailure& failure) {
    return OpenArchive(path, password, &failure);
}
