/*
 * Lets tests overwrite the time-outs reached through CurrentTimeouts and pass on a module folder;
 * changed values last until RestoreTimeouts assigns a fresh default set, LateReplyMs included.
 */
#include "MirkApiTesting.h"
#include "PvCore.h"

namespace pv {
void SetModuleDirForTests(const std::string& Dir);
}

namespace mirkapi_testing {

void SetTimeouts(uint32_t LongMs, uint32_t ShortMs, uint32_t ClosePauseMs) {
  pv::Timeouts& t = pv::CurrentTimeouts();
  t.LongMs = LongMs;
  t.ShortMs = ShortMs;
  t.ClosePauseMs = ClosePauseMs;
}

void SetLateReplyMs(uint32_t Ms) { pv::CurrentTimeouts().LateReplyMs = Ms; }

void RestoreTimeouts() { pv::CurrentTimeouts() = {}; }

void SetModuleDir(const std::string& Dir) { pv::SetModuleDirForTests(Dir); }

}  // namespace mirkapi_testing
