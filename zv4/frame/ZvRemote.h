#pragma once
// The remote-control server: in remote-control mode ("-zvr=NAME") Zv4 serves the requests
// of another program that arrive on the pipe NAME (IpcPipe.h), one at a time in the GUI
// thread, and answers on the client's reply pipe. The protocol is in ZvrProtocol.h.
#include <cstdint>

#include "ZvRegistry.h"

// Creates the request pipe (start-up in remote-control mode); an error box on failure.
void ZvrCreatePipe(const char* Name);
// Closes the reply pipe and shuts the request pipe down (the main window closes).
void ZvrClosePipes();
// The pipe's state as the main window receives it (0x800D): 0 gone, 1 connected, 2 message.
void ZvrPipeEvent(uint32_t PipeState);
// Takes the received message from the pipe (a cancellation drops the request it names while
// that still waits) and serves the waiting requests in order once no other work runs.
void ZvrDispatch();

// The load pipeline's progress, at the start and end of each phase and as it advances;
// nothing outside remote-control mode.
void ZvrSendProgress(uint32_t StepKind, uint32_t Total);
void ZvrUpdateProgress(uint32_t Done);

// What the server asks of the layers above the frame. The load window: open it and let it
// start loading by itself (default: nothing loads).
extern ZvProvider<void> ZvrOpenLoadWindow;
