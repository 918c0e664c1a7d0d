#pragma once
// A named mutex between processes of one user: flock on a file in the runtime folder.
#include <cstdint>
#include <string>

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { Release(); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  // Tries to take the lock Name (letters, digits, '.', '-', '_' only). Returns false
  // when another holder has it or the name is not valid.
  bool TryAcquire(const std::string& Name) { return Acquire(Name) == 0; }
  // The same with the reason: 0 taken; 183 (already exists) only when another holder has
  // it; 123 for a name that is not valid; else the Win32 code of what failed (a runtime
  // folder that is missing or refused, a lock file that cannot be opened).
  uint32_t Acquire(const std::string& Name);
  void Release();
  bool Held() const { return Fd >= 0; }

 private:
  int Fd = -1;
};
