/*
 * Holds the table of replaceable functions and its starting state: some slots begin with a working
 * function, the others with one that does nothing or reports failure.
 */
#include "ZvFrameSeams.h"

#include <QString>

#include "Breakpoints.h"
#include "CpuHooks.h"
#include "DebugMonitor.h"
#include "ProbeConfig.h"
#include "RunControl.h"
#include "TargetId.h"
#include "TargetMemory.h"
#include "TargetWiring.h"
#include "Win32Error.h"

namespace {
// Filled by position, so the order must be that of the struct: two neighbours of the same type
// could change places without a compile error. Only poll callbacks may be null here, since callers
// do not test the other slots.
constexpr ZvFrameSeams kDefaults{
    +[] {}, +[] {},
    +[] {}, +[] {}, +[](const char*) {}, +[] {},
    +[] {}, &ConnectTargetWired, +[] {}, &InitBreakpoints, &SelectCpuModuleWired,
    &DebugMonitorNotify, nullptr, nullptr, nullptr, &RunControlPoll, nullptr, nullptr, nullptr, nullptr,
    +[] {}, +[] {}, +[] { if (CpuHooks.CpuAnnounce) CpuHooks.CpuAnnounce(); }, +[] {}, +[] {}, +[] {},
    +[](const char*) {}, +[] {}, +[] {}, +[] {},
    +[](const char*) { return false; }, +[] {}, +[](uint32_t) {},
    +[]() -> uint32_t { return win32::kNotSupported; }, +[] {},
    &DisconnectTarget, +[] {},
    +[](const QString&) {},
    +[] {}, +[] {}, +[] {},
    +[](uint32_t Kind, uint32_t Value) { ShowDebugLocation(int(Kind), Value); },
    &ReconnectOnProbeArrival, +[] {}, +[] {},
    +[](const char*) {}, &DeleteAllBreakpoints,
    +[](int, int, uint32_t, uint32_t, uint32_t, uint32_t, bool) {}, +[] {},
    +[](const char*, const char*) {}, +[](const char*) {}, +[](uint8_t) {},
    +[](uint32_t Mode, uint32_t Kind, uint32_t Value) { CpuRunControl(int(Mode), int(Kind), Value); },
    +[](const char*) {}, +[](uint32_t, uint32_t) {},
    +[](const char*) {}, &ResyncDebugLink,
    +[](const QString&) { return false; }, +[] {}, +[](const QString&) {}, &FixCpuMismatch,
};
}  // namespace

// Constant initialisation: the table is complete before any static initialiser runs, so it cannot
// overwrite a slot that one of them installed.
ZvFrameSeams FrameSeams = kDefaults;

// This also drops what static initialisers installed, and those do not run a second time.
void RestoreDefaultFrameSeams() { FrameSeams = kDefaults; }
