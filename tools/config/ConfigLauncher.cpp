#include "ConfigLauncher.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "DynLib.h"
#include "MirkApi.h"
#include "MirkApiExports.h"
#include "Win32Error.h"
#include "ZvHelpers.h"

namespace {
// One pointer per export, all cleared again before the library is freed.
struct Bindings {
#define DECLARE(Name) decltype(&::Name) Name = nullptr;
  MIRKAPI_EXPORTS(DECLARE)
#undef DECLARE
};

// The Win32 codes of a library that is missing, is no library, or lacks a function.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kNotALibrary = 193;
constexpr uint32_t kProcNotFound = 127;
}  // namespace

bool StandAloneRequested(const std::string& CommandLine) { return CommandLine.find("-s") != std::string::npos; }

std::string LauncherFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  *slash = 0;
  return path;
}

int RunConfig(const std::string& Library, const std::string& CommandLine) {
  const intptr_t owner = StandAloneRequested(CommandLine) ? -1 : 0;
  int32_t selection = -1;
  Bindings pv;
  // Loaded from the file that was checked (DynLib.h), never through the path again.
  DynLib library;
  uint32_t error = 0;
  switch (const uint32_t opened = library.Open(Library)) {
    case 0: break;
    case win32::kModNotFound: error = kFileNotFound; break;
    case win32::kBadExeFormat: error = kNotALibrary; break;
    default: error = opened;
  }
  if (library.IsOpen()) {
#define BIND(Name)                                                               \
  if (!error) {                                                                  \
    pv.Name = library.Bind<decltype(pv.Name)>(#Name);                            \
    if (!pv.Name) error = kProcNotFound;                                         \
  }
    MIRKAPI_EXPORTS(BIND)
#undef BIND
  }
  if (error) {
    ErrorBox(error, "Cannot Load MirkApi.so");
  } else if (const uint32_t st = pv.PvInit(nullptr)) {
    ErrorBox(st, "Cannot Initialize Zorvan ICE");
  } else if (const uint32_t st2 = pv.PvSetup(owner, &selection)) {
    ErrorBox(st2, "Cannot Show Setup Dialog");
  }
  if (pv.PvTerminate) pv.PvTerminate();
  pv = Bindings{};
  library.Close();
  return 0;
}
