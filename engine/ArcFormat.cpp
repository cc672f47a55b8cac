// Reading and writing the archive's metadata, and carrying contents between versions.
#include "engine/ArcTree.h"

std::int32_t CArcFolder::GetRecordSize() const {
    return 0;
}
void CArcFolder::Layout(std::int64_t&) {}
int CArcFolder::WriteRecord(CCipherStream&) const {
    return AR_WRITE;
}
int CArcFolder::ReadRecord(CCipherStream&, int) {
    return AR_READ;
}
int CArcFolder::CopyContents(CCipherStream&, const CArcFolder&) {
    return AR_WRITE;
}
void CArcFile::Layout(std::int64_t&) {}
int CArcFile::WriteRecord(CCipherStream&) const {
    return AR_WRITE;
}
int CArcFile::ReadRecord(CCipherStream&) {
    return AR_READ;
}
int CArcFile::CopyContent(CCipherStream&, const CArcFile&) {
    return AR_WRITE;
}
std::int32_t CArcRoot::GetMetadataSize() const {
    return 48;
}
std::int64_t CArcRoot::Layout() {
    return 48;
}
int CArcRoot::WriteMetadata(CCipherStream&) const {
    return AR_WRITE;
}
int CArcRoot::ReadMetadata(CCipherStream&) {
    return AR_READ;
}
int CArcRoot::CopyContents(CCipherStream&, const CArcRoot&) {
    return AR_WRITE;
}
