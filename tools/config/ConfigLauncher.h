#pragma once
// Config's work as a function: binds the probe library by its absolute path, starts it,
// shows its settings dialog and ends it. The program (ConfigMain.cpp) runs it once; tests
// run it in their own process.
#include <string>

// "-s" anywhere in the command line (with case) selects the dialog's stand-alone mode.
bool StandAloneRequested(const std::string& CommandLine);
// The folder of the running program (from /proc/self/exe), without the trailing '/'.
std::string LauncherFolder();
// Loads Library (an absolute path), binds its 88 probe operations by name, calls PvInit
// without a callback and PvSetup (owner -1 in stand-alone mode, else 0), then PvTerminate.
// Failures go to the error box with the captions "Cannot Load MirkApi.so", "Cannot
// Initialize Zorvan ICE" and "Cannot Show Setup Dialog". The exit code is always 0.
int RunConfig(const std::string& Library, const std::string& CommandLine);
