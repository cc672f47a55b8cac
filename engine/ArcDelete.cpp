// Placeholder: replaced by the delete operations.
#include "engine/ArcTree.h"

int CArcRoot::DeleteFile(const char*) { return AR_WRITE; }
int CArcRoot::DeleteFolder(const char*) { return AR_WRITE; }
int CArcFolder::DeleteFile(const char*) { return AR_WRITE; }
int CArcFolder::DeleteFolder(const char*) { return AR_WRITE; }
