#pragma once
#include <QDialog>

// The about box: the program's icon, its name and version, and an OK button.
class CAboutDlg final : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
