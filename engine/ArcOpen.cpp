// Creating and opening archives.
#include "engine/Archive.h"

CArcRoot* CreateArchive(const char*, const char*, int) {
    return nullptr;
}
CArcRoot* OpenArchive(const char*, const char*) {
    return nullptr;
}
