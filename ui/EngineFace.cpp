#include "ui/EngineFace.h"

#include <cerrno>

#include "stream/FileUtil.h"

ArFailure FailureAfter(CArcNode& node, int code, const std::string& diskPath) {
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
    failure = ArFailure{};
    CArcRoot* root = OpenArchive(path, password);
    if (root != nullptr)
        return root;
    failure.strPath = path;
    if (!FileExists(path)) {
        failure.nCode = AR_OPEN_MISSING;
        failure.nError = ENOENT;
    } else {
        failure.nCode = AR_WRONG_PASSWORD;
    }
    return nullptr;
}
