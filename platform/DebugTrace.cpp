/*
 * Trace text goes to stderr and to one shared hook; the formatter ends in the same output call,
 * and a mutex guards each reading and replacing of the hook.
 */
#include "DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}
DebugTraceHook& Hook() {
  static DebugTraceHook hook;
  return hook;
}
bool ToStderr() {
  static const bool on = std::getenv("ZV_DEBUG") != nullptr;
  return on;
}
}  // namespace

void DebugOutput(const char* Text) {
  if (!Text) return;
  if (ToStderr()) std::fputs(Text, stderr);
  // The hook is copied and called after the lock is released, so a hook may trace or replace the
  // hook itself without a deadlock.
  DebugTraceHook hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    hook = Hook();
  }
  if (hook) hook(Text);
}

void DebugPrint(const char* Format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, Format);
  int n = std::vsnprintf(buffer, sizeof buffer, Format, args);
  va_end(args);
  if (n < 0) return;
  DebugOutput(buffer);
}

DebugTraceHook SetDebugTraceHook(DebugTraceHook NewHook) {
  std::lock_guard<std::mutex> guard(HookLock());
  DebugTraceHook old = std::move(Hook());
  Hook() = std::move(NewHook);
  return old;
}
