#include "Transport.h"

#include <cctype>

#include "Win32Error.h"

namespace lor {

uint32_t TransportLibrary::Load(const std::string& Path) {
  Unload();
  if (uint32_t st = Library.Open(Path)) return st;
  // In this order; the first missing name is the result.
  if (!(LorSupportedVersion = Library.Bind<decltype(LorSupportedVersion)>("LorSupportedVersion")) ||
      !(LorInitialize = Library.Bind<decltype(LorInitialize)>("LorInitialize")) ||
      !(LorTerminate = Library.Bind<decltype(LorTerminate)>("LorTerminate")) ||
      !(LorWrite = Library.Bind<decltype(LorWrite)>("LorWrite")) ||
      !(LorRead = Library.Bind<decltype(LorRead)>("LorRead"))) {
    LorSupportedVersion = nullptr;
    LorInitialize = nullptr;
    LorTerminate = nullptr;
    LorWrite = nullptr;
    LorRead = nullptr;
    Library.Close();
    return win32::kProcNotFound;
  }
  return 0;
}

void TransportLibrary::Unload() {
  if (LorTerminate) LorTerminate();
  LorSupportedVersion = nullptr;
  LorInitialize = nullptr;
  LorTerminate = nullptr;
  LorWrite = nullptr;
  LorRead = nullptr;
  Library.Close();
}

std::string TransportLockName(const std::string& Transport) {
  std::string base = Transport.substr(Transport.find_last_of('/') + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return "LorTransport_" + base;
}

uint32_t ClaimTransport(const std::string& Transport, NamedLock* Lock) {
  const std::string name = TransportLockName(Transport);
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return win32::kInvalidName;
  return Lock->TryAcquire(name) ? 0u : uint32_t(win32::kAlreadyExists);
}

}  // namespace lor
