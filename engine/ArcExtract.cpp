// Placeholder: replaced by extraction and check-out.
#include "engine/ArcTree.h"

int CArcFile::UndoCheckOut() { return AR_OK; }
int CArcFile::CheckOut(const char*) { return AR_WRITE; }
int CArcFile::CheckIn() { return AR_WRITE; }
int CArcFile::Extract(const char*) { return AR_WRITE; }
int CArcFile::ExtractTo(CRawFile&) { return AR_WRITE; }
int CArcFile::RefreshSize() { return 0; }
int CArcFile::WriteCopy(CCipherStream&) { return AR_WRITE; }
int CArcRoot::UndoCheckOutAll(bool) { return AR_OK; }
int CArcRoot::CheckOutAll(const char*, bool) { return AR_WRITE; }
int CArcRoot::CheckInAll(bool) { return AR_WRITE; }
int CArcRoot::ExtractAll(const char*) { return AR_WRITE; }
int CArcFolder::UndoCheckOutAll(bool) { return AR_OK; }
int CArcFolder::CheckOutAll(const char*, bool) { return AR_WRITE; }
int CArcFolder::CheckInAll(bool) { return AR_WRITE; }
int CArcFolder::ExtractAll(const char*) { return AR_WRITE; }
int CArcFolder::PrepareCheckIn(bool) { return 0; }
int CArcFolder::FinishCheckIn(CCipherStream&, bool) { return AR_WRITE; }
