#include "MirkApiTesting.h"
#include "PvCore.h"

namespace pv {
void SetModuleDirForTests(const std::string& Dir);
}

namespace mirkapi_testing {

void SetTimeouts(uint32_t LongMs, uint32_t ShortMs, uint32_t ClosePauseMs) {
  pv::CurrentTimeouts() = {LongMs, ShortMs, ClosePauseMs};
}

void RestoreTimeouts() { pv::CurrentTimeouts() = {}; }

void SetModuleDir(const std::string& Dir) { pv::SetModuleDirForTests(Dir); }

}  // namespace mirkapi_testing
