#include "ui/EngineFace.h"

#include <cerrno>

#include "stream/FileUtil.h"

ArFailure FailureAfter(CArcNode& node, int code) {
    (void)node;
    ArFailure failure;
    failure.nCode = code;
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
