#include "ui/CArcDlg.h"

// The browsing and editing commands. Each runs on the open archive through m_pCurNode; a
// command that moves content runs it through RunOperation.

void CArcDlg::OnNew() {}

void CArcDlg::OnOpen() {}

void CArcDlg::OnView() {}

void CArcDlg::OnExtract() {}

void CArcDlg::OnAdd() {}

void CArcDlg::OnDelete() {}

void CArcDlg::OnCheckOut() {}

void CArcDlg::OnCheckIn() {}

void CArcDlg::OnUndoCheckOut() {}

void CArcDlg::OnDblclkList() {
    OnView();
}

void CArcDlg::OnRclickList() {}
