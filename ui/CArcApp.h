#pragma once
#include <string>
#include <utility>

class CPlatform;

// The application: starts the main dialog, serves the commands the dialog leaves to it
// (help) and holds the platform every window reaches the outside through.
class CArcApp {
public:
    explicit CArcApp(CPlatform& platform);
    CArcApp(const CArcApp&) = delete;
    CArcApp& operator=(const CArcApp&) = delete;

    // Runs the main dialog until it ends; false in every case (the program then ends).
    bool InitInstance();
    // An archive to open as soon as the main dialog is up (the command line's): Open's
    // password dialog is then the first thing shown.
    void SetStartArchive(std::string path) { m_strStartArchive = std::move(path); }
    // A command the main dialog does not handle; true when the application handled it.
    bool OnCommand(unsigned id);
    // Opens the help page with its associated program.
    void OnHelp();

    CPlatform& Platform() { return m_platform; }
    // The bundled help page, found relative to the program's own folder.
    std::string HelpPagePath() const;

private:
    CPlatform& m_platform;
    std::string m_strStartArchive;
};
