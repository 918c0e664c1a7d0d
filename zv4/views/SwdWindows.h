#pragma once
// The SWD module's windows on the frame's generic tree and view forms: fills the SWD
// module's window hooks. The program calls it at start-up.
void InstallSwdWindows();
