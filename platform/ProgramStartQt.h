#pragma once
// End requests (every signal that would end the program: ProgramStart.h) taken in a Qt
// program's event loop.
#include <functional>

class QObject;

// From now on each end request that arrives calls Handler with the signal's number, on
// Parent's thread from its event loop, where the program can end as its Exit does (requests
// that arrive together call it once). The watch ends with Parent.
void OnEndRequest(QObject* Parent, std::function<void(int Signal)> Handler);

// What a program that shows dialogs does with an end request: the active modal dialog
// (else every top-level window) is closed as the user's close button would; true when
// there was a window to close.
bool CloseWindowsOnEndRequest();
