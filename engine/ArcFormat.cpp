// The formats this engine knows: which one a file is in, and which one a new archive gets.
#include "engine/ArcFormat.h"

#include <cstring>

#include "engine/ArcContainer.h"
#include "engine/ArcFormat1.h"
#include "engine/ArcFormat2.h"

int ProbeArchive(CRawFile& file, ArcProbe& probe) {
    // Read has to fill all 32 bytes of the probe, so a file shorter than that is refused even if
    // its version word is complete. A failure that leaves the system error at 0 counts as the
    // file's end, not as a read error.
    if (file.Read(probe.bytes, sizeof probe.bytes) != AR_OK ||
        file.GetLength(probe.fileLength) != AR_OK)
        return LastSystemError() == 0 ? AR_NOT_ARCHIVE : AR_READ; // ended early: too short
    // Built from single bytes, so the result does not depend on the machine's byte order; widening
    // to unsigned first keeps the shift by 24 out of a sign bit. Bytes 02 00 00 00 give 2, while
    // FF FF FF FF give -1, which goes to format 1.
    probe.version = static_cast<std::int32_t>(
        std::uint32_t{probe.bytes[0]} | (std::uint32_t{probe.bytes[1]} << 8) |
        (std::uint32_t{probe.bytes[2]} << 16) | (std::uint32_t{probe.bytes[3]} << 24));
    return AR_OK;
}

int RecognizeFormat(const ArcProbe& probe) {
    if (probe.version <= 1)
        return RecognizeFormat1(probe);
    if (probe.version == F2_VERSION)
        return RecognizeFormat2(probe);
    return AR_NOT_ARCHIVE;
}

int OpenFormat(const ArcProbe& probe, CRawFile& file, const char* password,
               std::unique_ptr<CArcFormat>& out, const char* keyFile) {
    // Versions 1, 0 and below are read as format 1, as they always were.
    if (probe.version <= 1)
        return OpenFormat1(probe, password, out);
    if (probe.version == F2_VERSION) {
        // OpenFormat2 is not given the probe, so the header is checked against it here, before the
        // password is used.
        if (RecognizeFormat2(probe) != AR_OK)
            return AR_NOT_ARCHIVE;
        return OpenFormat2(file, password, keyFile, out);
    }
    return AR_NOT_ARCHIVE;
}

namespace {

// Depth first, subfolders before the node's own files. All levels share path: on true it holds the
// full path of the hit, on false it is back to what the caller passed.
bool FindAbove(const CArcBranch& node, std::int64_t limit, std::string& path) {
    const std::size_t at = path.size();
    for (const auto& folder : node.Folders()) {
        path.append(folder->GetName()).push_back('/');
        if (FindAbove(*folder, limit, path))
            return true;
        // Drops the folder just searched: after "a/b/" without a hit, path is "a/" again for the
        // next sibling.
        path.resize(at);
    }
    for (const auto& file : node.Files())
        if (file->GetSize() > limit) {
            path.append(file->GetName());
            return true;
        }
    return false;
}

} // namespace

std::string FirstEntryAbove(const CArcBranch& node, std::int64_t limit) {
    std::string path;
    if (!FindAbove(node, limit, path))
        path.clear();
    return path;
}

int FailTooLarge(CArcContainer& container, const std::string& entry) {
    ArFailure failure;
    failure.nCode = AR_TOO_LARGE;
    failure.strPath = container.GetPath();
    failure.strDetail = entry;
    return container.Fail(failure);
}

std::int64_t FormatMaxLength(const ArcNewFormat& kind) {
    return kind.version == F2_VERSION ? F2_MAX_LENGTH : ARC_MAX_LENGTH;
}

int CheckNewPassword(std::int32_t version, const char* password) {
    if (password == nullptr || *password == '\0')
        return AR_PASSWORD_LENGTH;
    if (version != F2_VERSION) {
        // Counting stops one past the maximum, which is enough to tell that a password is too
        // long: with a maximum of 16, one of 40 bytes counts as 17.
        const std::size_t length = strnlen(password, ARC_PASSWORD_MAX + 1);
        if (length < ARC_PASSWORD_MIN || length > ARC_PASSWORD_MAX)
            return AR_PASSWORD_LENGTH;
    }
    return AR_OK;
}

int CreateFormat(const ArcNewFormat& kind, const char* password, std::unique_ptr<CArcFormat>& out) {
    if (kind.version == F2_VERSION) {
        // A cost not given is measured by the format, beside the writing of the first version.
        Argon2Params cost = kind.kdf;
        if (cost.nLanes == 0)
            cost.nLanes = F2DefaultLanes();
        if (kind.keyFile.empty())
            return CArcFormatV2::Create(password, nullptr, cost, out);
        // digest lives only until this function returns, so Create must not keep the pointer.
        F2KeyFile digest;
        if (F2ReadKeyFile(kind.keyFile.c_str(), digest) != AR_OK)
            return AR_KEY_FILE;
        return CArcFormatV2::Create(password, &digest, cost, out);
    }
    // Stricter than opening, which also takes 0 and negative versions as format 1.
    if (kind.version != 1)
        return AR_NOT_ARCHIVE;
    out = std::make_unique<CArcFormatV1>(password, kind.cipherType);
    return AR_OK;
}
