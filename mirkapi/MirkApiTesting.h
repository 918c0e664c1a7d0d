#pragma once
// Hooks for tests that link the library's code directly: shorter time-outs, and the
// folder in which the library looks for the update library and program. Not exported
// from MirkApi.so.
#include <cstdint>
#include <string>

namespace mirkapi_testing {

// The reply time-out (4000 ms), the time-out after a missed reply (40 ms) and the pause
// after a close request (100 ms).
void SetTimeouts(uint32_t LongMs, uint32_t ShortMs, uint32_t ClosePauseMs);
// The time after which a reply counts as late (kPvLateReplyMs); RestoreTimeouts restores it.
void SetLateReplyMs(uint32_t Ms);
void RestoreTimeouts();

// "" restores the library's own folder.
void SetModuleDir(const std::string& Dir);

}  // namespace mirkapi_testing
