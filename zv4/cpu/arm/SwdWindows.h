#pragma once
// The SWD module's windows on the frame's generic tree and view forms (SwdWindows.cpp,
// linked into the program, installs them when it starts; tests call it themselves).
void InstallSwdWindows();
