#include "cli/Layout.h"

#include <cstring>

#include "cli/Messages.h"

namespace {

std::string NameOf(const char* name) {
    return std::string(name, strnlen(name, ARC_NAME_LEN));
}

class CLayoutWalk {
public:
    CLayoutWalk(LayoutReport& report, std::int64_t start) : m_report(report), m_nNext(start) {}

    std::int64_t Next() const { return m_nNext; }

    // The content below a node, checking it in the order in which it is laid out.
    template <class Node> std::int64_t Children(Node& node, const std::string& prefix) {
        std::int64_t total = 0;
        for (const auto& folder : node.m_folders)
            total += Folder(*folder, prefix + NameOf(folder->m_szName));
        for (const auto& file : node.m_files)
            total += File(*file, prefix + NameOf(file->m_szName));
        return total;
    }

private:
    std::int64_t Folder(CArcFolder& folder, const std::string& path) {
        ++m_report.folderCount;
        if (folder.m_nOffset != 0)
            Problem("folder " + Quoted(path) + " records the offset " +
                    std::to_string(folder.m_nOffset) + " where 0 was expected");
        const std::int64_t below = Children(folder, path + "/");
        if (folder.m_nSize != below)
            Problem("folder " + Quoted(path) + " records the size " +
                    std::to_string(folder.m_nSize) + " but holds " + std::to_string(below) +
                    " bytes");
        return below;
    }

    std::int64_t File(CArcFile& file, const std::string& path) {
        if (file.m_nSize < 0) {
            Problem(Quoted(path) + " records the negative size " + std::to_string(file.m_nSize));
            return 0;
        }
        if (file.m_nOffset != m_nNext)
            Problem(Quoted(path) + " lies at offset " + std::to_string(file.m_nOffset) + " where " +
                    std::to_string(m_nNext) + " was expected");
        m_nNext += file.m_nSize;
        m_report.files.emplace_back(&file, path);
        return file.m_nSize;
    }

    void Problem(std::string text) { m_report.problems.push_back(std::move(text)); }

    LayoutReport& m_report;
    std::int64_t m_nNext;
};

} // namespace

LayoutReport CheckLayout(CArcRoot& root, std::int64_t fileLength) {
    LayoutReport report;
    const std::int64_t metadata = root.GetMetadataSize();
    CLayoutWalk walk(report, metadata);
    report.contentBytes = walk.Children(root, "");
    const std::int64_t end = walk.Next();
    if (root.m_nOffset != 0)
        report.problems.push_back("the root records the offset " + std::to_string(root.m_nOffset) +
                                  " where 0 was expected");
    if (root.m_nSize != end)
        report.problems.push_back("the root records the length " + std::to_string(root.m_nSize) +
                                  " where " + std::to_string(end) + " was expected");
    // The file ends with its last content. Without any, it ends with the last record: the 16
    // bytes that the metadata size counts beyond the records are never written.
    const bool lengthOk =
        fileLength == end || (report.contentBytes == 0 && fileLength == metadata - 16);
    if (!lengthOk)
        report.problems.push_back("the file is " + std::to_string(fileLength) +
                                  " bytes long where " + std::to_string(end) + " were expected");
    return report;
}
