#include "cli/Layout.h"

#include <cstring>

#include "cli/Messages.h"

namespace {

std::size_t NameLength(const char* name) {
    return strnlen(name, ARC_NAME_LEN);
}

class CLayoutWalk {
public:
    CLayoutWalk(LayoutReport& report, const LayoutProblemSink& sink, std::int64_t start)
        : m_report(report), m_sink(sink), m_nNext(start) {}

    std::int64_t Next() const { return m_nNext; }

    // The content below a node (folder: the node itself, none for the root), checking it in
    // the order in which it is laid out.
    template <class Node> std::int64_t Children(Node& node, const CArcFolder* folder) {
        std::int64_t total = 0;
        for (const auto& sub : node.m_folders)
            total += Folder(*sub);
        for (const auto& file : node.m_files)
            total += File(*file, folder);
        return total;
    }

    void Problem(const std::string& text) {
        ++m_report.problemCount;
        m_sink(text);
    }

private:
    std::int64_t Folder(CArcFolder& folder) {
        ++m_report.folderCount;
        if (folder.m_nOffset != 0)
            Problem("folder " + Quoted(PathInArchive(&folder)) + " records the offset " +
                    std::to_string(folder.m_nOffset) + " where 0 was expected");
        const std::int64_t below = Children(folder, &folder);
        if (folder.m_nSize != below)
            Problem("folder " + Quoted(PathInArchive(&folder)) + " records the size " +
                    std::to_string(folder.m_nSize) + " but holds " + std::to_string(below) +
                    " bytes");
        return below;
    }

    std::int64_t File(CArcFile& file, const CArcFolder* folder) {
        const LayoutEntry entry{&file, folder};
        if (file.m_nSize < 0) {
            Problem(Quoted(PathInArchive(entry)) + " records the negative size " +
                    std::to_string(file.m_nSize));
            return 0;
        }
        if (file.m_nOffset != m_nNext)
            Problem(Quoted(PathInArchive(entry)) + " lies at offset " +
                    std::to_string(file.m_nOffset) + " where " + std::to_string(m_nNext) +
                    " was expected");
        m_nNext += file.m_nSize;
        m_report.files.push_back(entry);
        return file.m_nSize;
    }

    LayoutReport& m_report;
    const LayoutProblemSink& m_sink;
    std::int64_t m_nNext;
};

} // namespace

std::string PathInArchive(const CArcFolder* folder) {
    std::size_t length = 0;
    for (const CArcFolder* f = folder; f != nullptr; f = f->m_pParent)
        length += NameLength(f->m_szName) + 1;
    std::string path(length > 0 ? length - 1 : 0, '/');
    // Filled from the end: each folder's name goes before the "/" that follows it.
    std::size_t end = path.size();
    for (const CArcFolder* f = folder; f != nullptr; f = f->m_pParent) {
        const std::size_t n = NameLength(f->m_szName);
        end -= n;
        std::memcpy(path.data() + end, f->m_szName, n);
        if (end > 0)
            --end;
    }
    return path;
}

std::string PathInArchive(const LayoutEntry& entry) {
    std::string path = PathInArchive(entry.folder);
    if (!path.empty())
        path += '/';
    path.append(entry.file->m_szName, NameLength(entry.file->m_szName));
    return path;
}

LayoutReport CheckLayout(CArcRoot& root, std::int64_t fileLength, const LayoutProblemSink& sink) {
    LayoutReport report;
    const std::int64_t metadata = root.GetMetadataSize();
    CLayoutWalk walk(report, sink, metadata);
    report.contentBytes = walk.Children(root, nullptr);
    const std::int64_t end = walk.Next();
    if (root.m_nOffset != 0)
        walk.Problem("the root records the offset " + std::to_string(root.m_nOffset) +
                     " where 0 was expected");
    if (root.m_nSize != end)
        walk.Problem("the root records the length " + std::to_string(root.m_nSize) + " where " +
                     std::to_string(end) + " was expected");
    // The file ends with its last content. Without any, it ends with the last record: the 16
    // bytes that the metadata size counts beyond the records are never written.
    const bool lengthOk =
        fileLength == end || (report.contentBytes == 0 && fileLength == metadata - 16);
    if (!lengthOk)
        walk.Problem("the file is " + std::to_string(fileLength) + " bytes long where " +
                     std::to_string(end) + " were expected");
    return report;
}
