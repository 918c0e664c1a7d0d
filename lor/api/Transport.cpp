#include "Transport.h"

#include <algorithm>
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
    Forget();
    return win32::kProcNotFound;
  }
  return 0;
}

void TransportLibrary::Forget() {
  LorSupportedVersion = nullptr;
  LorInitialize = nullptr;
  LorTerminate = nullptr;
  LorWrite = nullptr;
  LorRead = nullptr;
  Library.Close();
}

void TransportLibrary::Unload() {
  if (LorTerminate) LorTerminate();
  Forget();
}

uint32_t TransportLibrary::ReadMails(const std::function<bool(const uint8_t*, size_t)>& Handle) {
  if (!LorRead) return 0;
  for (;;) {
    uint8_t buffer[1024];
    uint32_t length = sizeof buffer;
    const uint32_t st = LorRead(buffer, &length);
    if (st == win32::kNoMoreItems) return 0;
    if (st != 0 && st != win32::kMoreData) return st;
    if (!Handle(buffer, std::min<size_t>(length, sizeof buffer)) || st == 0 || !LorRead) return 0;
  }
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
  // Only another holder is "already running"; any other failure is returned as it is, so
  // that a caller that waits for the holder to go does not wait on a missing folder.
  return Lock->Acquire(name);
}

}  // namespace lor
