#pragma once
// A firmware-update transport library bound by name (LorHid.so, MirkApi.so ...), and the
// rule of one updater per transport: a lock named "LorTransport_" and the transport's
// base name, held for as long as the transport is used.
#include <cstdint>
#include <functional>
#include <string>

#include "DynLib.h"
#include "MirkApi.h"  // LorCallback
#include "NamedLock.h"

namespace lor {

struct TransportLibrary {
  DynLib Library;
  uint32_t (*LorSupportedVersion)() = nullptr;
  uint32_t (*LorInitialize)(LorCallback Callback, const char* DevicePath) = nullptr;
  void (*LorTerminate)() = nullptr;
  uint32_t (*LorWrite)(const void* Mail, uint32_t Length) = nullptr;
  uint32_t (*LorRead)(void* Buffer, uint32_t* Length) = nullptr;

  // Loads the library at Path and binds the five functions in order: 0, the error of
  // the load, or 127 for the first missing name.
  uint32_t Load(const std::string& Path);
  // LorTerminate when bound, then forgets the bindings and frees the library.
  void Unload();
  bool Bound() const { return LorWrite != nullptr; }
  // Reads the waiting mails, oldest first, into Handle until none waits or Handle
  // returns false: 0, or the error LorRead reported.
  uint32_t ReadMails(const std::function<bool(const uint8_t*, size_t)>& Handle);

 private:
  void Forget();
};

// "LorTransport_" + the argument without folder and extension.
std::string TransportLockName(const std::string& Transport);

// Claims the transport: 0, 183 when another updater holds it, 123 for a name that cannot
// name a lock, or the error that kept the lock from being taken (a missing runtime folder).
uint32_t ClaimTransport(const std::string& Transport, NamedLock* Lock);

}  // namespace lor
