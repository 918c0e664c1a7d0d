/*
 * Defines the hook lists and answer slots through which chip support joins run control and resets;
 * the slots' defaults let callers run without any chip support.
 */
#include "TargetSteps.h"

#include "TargetId.h"

ZvProvider<uint32_t> AttachedChipNumber([] { return uint32_t(0); });
ZvProvider<uint32_t> ReadAttachedChipNumber([] { return uint32_t(0); });
ZvHookList<int> RunStateChanged;
ZvHookList<const char*> TargetStaleChanged;
ZvHookList<> BootRomBreakpointReached;
ZvHookList<> BeforePcWrite;
ZvProvider<void, int> BeforeDebugReset([](int) {});
ZvProvider<void, int> AfterDebugReset([](int) {});
ZvHookList<> BeforeChipReset;
ZvHookList<> ChipWatchdogReset;
ZvHookList<> AfterChipRunReset;
ZvHookList<> AfterChipDebugReset;
ZvProvider<uint32_t> ExternalInterfaceReset([] { return uint32_t(1); });

// Asks the slot on each call, so a provider set later takes effect.
uint32_t AttachedChip() { return AttachedChipNumber(); }
