#pragma once
// The debugger-output channel: trace lines that no user sees unless a developer asks
// for them. Lines go to stderr when the environment variable ZV_DEBUG is set, and to
// a hook that tests install to read them.
#include <functional>
#include <string>

// Sends one text to the channel as it is (the caller supplies its line break).
void DebugOutput(const char* Text);

// printf-style trace: formatted into at most 4095 characters (longer texts are cut)
// and sent to DebugOutput.
void DebugPrint(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Installs a receiver that sees every text sent to the channel, on the sending
// thread; an empty function removes it. Returns the previous receiver.
using DebugTraceHook = std::function<void(const std::string&)>;
DebugTraceHook SetDebugTraceHook(DebugTraceHook Hook);
