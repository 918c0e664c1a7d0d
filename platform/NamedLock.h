#pragma once
// A named mutex between processes of one user: flock on a file in the runtime folder.
#include <string>

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { Release(); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  // Tries to take the lock Name (letters, digits, '.', '-', '_' only). Returns false
  // when another holder has it or the name is not valid.
  bool TryAcquire(const std::string& Name);
  void Release();
  bool Held() const { return Fd >= 0; }

 private:
  int Fd = -1;
};
