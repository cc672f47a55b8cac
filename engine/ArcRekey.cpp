// Changing an archive's keys (a new password, key slots) and its format, each through one
// rewrite that keeps the previous version as the backup; and removing that backup.
//
// Where the new version's content keys are those of the previous one (format 2 under new key
// slots), contents are carried as stored. Otherwise every content is read from the previous
// version, deciphered, and written anew through the new format's writer, which gives it its
// place, its key and (format 2) a fresh salt, and which refuses what it cannot hold.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ArcContainer.h"
#include "stream/FileUtil.h"

namespace {

// Where a content lay in the version being replaced, with what its format kept of it: the
// entry's offset and extra change as the new version is laid out and written.
struct PreviousContent {
    CArcFile* file;
    const CArcFolder* folder; // the folder that holds it, none at the top
    std::int64_t offset;
    std::unique_ptr<CArcEntryExtra> extra; // a copy
    const CArcEntryExtra* had;             // the entry's own, until a writer replaces it
};

// Every content below node, in the order both formats lay them out.
void CollectContents(CArcBranch& node, const CArcFolder* folder,
                     std::vector<PreviousContent>& out) {
    for (const auto& sub : node.Folders())
        CollectContents(*sub, sub.get(), out);
    for (const auto& file : node.Files()) {
        const CArcEntryExtra* extra = file->GetExtra();
        out.push_back(
            {file.get(), folder, file->GetOffset(), extra ? extra->Clone() : nullptr, extra});
    }
}

// The entry's path in the archive, for a message.
std::string EntryPath(const PreviousContent& content) {
    std::string path = content.file->GetName();
    for (const CArcFolder* folder = content.folder; folder != nullptr;
         folder = folder->GetParentFolder())
        path = std::string(folder->GetName()) + "/" + path;
    return path;
}

// The plain bytes of one content of the previous version, in order, for the new version's
// writer: read a piece at a time (only the pieces asked for are deciphered and checked).
class CPreviousSource final : public CArcContentSource {
public:
    CPreviousSource(CArcContainer& container, CArcContentReader& reader,
                    const PreviousContent& content, const CArcFile& entry)
        : m_container(container), m_reader(reader), m_content(content), m_entry(entry) {}

    int Read(std::uint8_t* buffer, std::size_t n) override {
        while (n > 0) {
            const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
            std::uint32_t got = 0;
            int rc = m_reader.ReadRange(m_entry, m_nAt, buffer, want, got);
            if (rc == AR_OK && got != want)
                rc = AR_DAMAGED; // the record promises more than the content holds
            if (rc == AR_DAMAGED) {
                ArFailure failure;
                failure.nCode = AR_DAMAGED;
                failure.step = ArStep::ReadContent;
                failure.strPath = m_container.GetPath();
                failure.strDetail = "the content of '" + EntryPath(m_content) + "' is damaged";
                return m_container.Fail(failure);
            }
            if (rc != AR_OK)
                return m_container.Fail(rc, ArStep::ReadContent, m_container.GetPath());
            buffer += got;
            n -= got;
            m_nAt += got;
        }
        return AR_OK;
    }

private:
    CArcContainer& m_container;
    CArcContentReader& m_reader;
    const PreviousContent& m_content;
    const CArcFile& m_entry;
    std::int64_t m_nAt = 0;
};

// Writes every content anew through writer, read from the version the tree describes.
int WriteEveryContent(CArcContainer& container, const std::vector<PreviousContent>& contents,
                      CArcVersionWriter& writer) {
    if (contents.empty())
        return AR_OK;
    CArcReader source(&container.Root());
    int rc = AR_OK;
    CArcContentReader* reader = source.Get(rc);
    if (reader == nullptr)
        return rc != AR_OK ? rc : AR_NO_STREAM;
    for (const PreviousContent& content : contents) {
        // The entry as the previous version holds it: its place and its extra there.
        CArcFile previous(*content.file, &container.Root());
        previous.SetOffset(content.offset);
        previous.SetExtra(content.extra ? content.extra->Clone() : nullptr);
        if ((rc = container.Format().CheckEntry(previous, container)) != AR_OK)
            return rc;
        CPreviousSource from(container, *reader, content, previous);
        if ((rc = writer.WriteContent(*content.file, from)) != AR_OK)
            return rc;
    }
    return AR_OK;
}

} // namespace

int CArcContainer::WriteUnder(std::unique_ptr<CArcFormat> next, bool carry) {
    // Nothing on disk yet: the tree holds no content to write.
    if (m_stamp.size < 0) {
        m_format = std::move(next);
        return AR_OK;
    }
    std::vector<PreviousContent> contents;
    if (!carry)
        CollectContents(Root(), nullptr, contents);
    RewriteSteps steps;
    steps.format = next.get();
    steps.carry = carry;
    if (!carry)
        steps.finish = [this, &contents](CArcVersionWriter& writer) {
            return WriteEveryContent(*this, contents, writer);
        };
    const int rc = RewriteArchive(steps);
    if (m_lastOutcome != ArcVersionLeft::Changed)
        return rc;
    // What the previous format kept of an entry that the new one did not write means nothing
    // to the new one.
    for (const PreviousContent& content : contents)
        if (content.had != nullptr && content.file->GetExtra() == content.had)
            content.file->SetExtra(nullptr);
    m_format = std::move(next);
    return rc;
}

int CArcContainer::ChangeKeys(const ArcKeyChange& change) {
    CArcOperation op(*this);
    std::unique_ptr<CArcFormat> next;
    bool carry = false;
    const int rc = m_format->Rekeyed(change, next, carry);
    if (rc != AR_OK) {
        const bool keyFile = rc == AR_KEY_FILE;
        return op.Done(Fail(rc, ArStep::None, keyFile ? change.keyFile.c_str() : m_szPath,
                            keyFile ? LastSystemError() : 0));
    }
    return op.Done(WriteUnder(std::move(next), carry));
}

int CArcContainer::ChangePassword(const char* newPassword, const char* keyFile) {
    ArcKeyChange change;
    change.password = newPassword;
    if (keyFile != nullptr)
        change.keyFile = keyFile;
    return ChangeKeys(change);
}

int CArcContainer::ConvertFormat(const ArcNewFormat& kind, const char* password) {
    CArcOperation op(*this);
    std::unique_ptr<CArcFormat> next;
    int rc = CheckNewPassword(kind.version, password);
    if (rc == AR_OK)
        rc = CreateFormat(kind, password, next);
    if (rc != AR_OK) {
        const bool keyFile = rc == AR_KEY_FILE;
        return op.Done(Fail(rc, ArStep::None, keyFile ? kind.keyFile.c_str() : m_szPath,
                            keyFile ? LastSystemError() : 0));
    }
    return op.Done(WriteUnder(std::move(next), false));
}

int CArcContainer::RemoveBackup() {
    CArcOperation op(*this);
    // The backup is never written once it is one, so its whole stamp stays: a file put at its
    // name since (even one that reuses its inode) is not removed.
    char backup[DISK_PATH_MAX];
    FileStamp now;
    if (m_backupStamp.size < 0 || JoinSuffix(backup, m_szPath, ARC_BACKUP_SUFFIX) != AR_OK ||
        !GetNameStamp(backup, now) || !(now == m_backupStamp))
        return op.Done(Fail(AR_NO_BACKUP, ArStep::Remove, m_szPath, 0));
    if (const int rc = RemoveFile(backup); rc != AR_OK)
        return op.Done(Fail(rc, ArStep::Remove, backup));
    m_backupStamp = FileStamp{};
    char folder[DISK_PATH_MAX];
    char name[DISK_PATH_MAX];
    if (SplitPath(m_szPath, folder, sizeof folder, name, sizeof name) != AR_OK)
        std::memcpy(folder, ".", 2);
    else if (folder[0] == '\0')
        std::memcpy(folder, PATH_SEP_TEXT, 2);
    if (const int rc = SyncFolder(folder); rc != AR_OK)
        return op.Done(Fail(rc, ArStep::SyncFolder, folder));
    return op.Done(AR_OK);
}
