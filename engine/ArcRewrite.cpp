// Placeholder: replaced by the rewrite, adding and content-writing operations.
#include "engine/ArcTree.h"

int CArcRoot::RewriteArchive(const RewriteSteps&) { return AR_WRITE; }
int CArcRoot::WriteNewArchive(const RewriteSteps&) { return AR_WRITE; }
int CArcRoot::AddFile(const char*) { return AR_WRITE; }
int CArcRoot::AddFolder(const char*) { return AR_WRITE; }
int CArcFolder::AddFile(const char*) { return AR_WRITE; }
int CArcFolder::AddFolder(const char*) { return AR_WRITE; }
int CArcFolder::ScanFolder(const char*) { return -1; }
int CArcFolder::WriteContents(CCipherStream&, const char*) { return AR_WRITE; }
int CArcFile::WriteContent(CCipherStream&, const char*) { return AR_WRITE; }
