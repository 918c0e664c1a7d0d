/*
 * Formats a line into a 512-byte buffer, cutting it at 511 characters, and hands it to the hook
 * whatever the mask says, but to stderr only when its class is in the mask.
 */
#include "Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace usbser {

namespace {
std::atomic<uint32_t> mask{0};
std::mutex hookMutex;
std::function<void(uint32_t, const std::string &)> hook;
}  // namespace

void setLogMask(uint32_t value) { mask = value; }
uint32_t logMask() { return mask; }

void setTraceHook(std::function<void(uint32_t, const std::string &)> h)
{
    std::lock_guard lock(hookMutex);
    hook = std::move(h);
}

void Trace(uint32_t cls, const char *format, ...)
{
    const bool on = (mask & cls) != 0;
    std::unique_lock lock(hookMutex);
    if (!on && !hook)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The hook runs with hookMutex held, so it must not call Trace or setTraceHook itself.
    if (hook)
        hook(cls, text);
    lock.unlock();
    if (on)
        fputs(text, stderr);
}

}  // namespace usbser
