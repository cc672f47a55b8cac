#pragma once

// Stopping the tool cleanly. SIGINT, SIGTERM and SIGHUP only set a flag: the progress observer
// reads it and asks the engine to stop, the engine undoes the change it was making, and the
// tool exits with 128 + the signal's number once everything is cleaned up. SIGXFSZ is
// ignored, so that a write past the file size limit fails with a reason instead of ending the
// process. A stop signal that was ignored when the tool started (nohup, a background job of a
// shell without job control) stays ignored.
void InstallStopSignals();

// The first stop signal received, or 0.
int StopSignal();
inline bool StopRequested() {
    return StopSignal() != 0;
}

// The signal's usual name ("SIGINT"), or its number.
const char* SignalName(int sig);

// While the editor runs, the terminal's interrupt key belongs to it: a SIGINT the terminal
// sends to the whole foreground group is not taken as a stop (one sent by another process is).
void SetEditorRunning(bool running);
