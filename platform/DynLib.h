#pragma once
// Loading shared libraries by absolute path and binding their functions by name.
#include <cstdint>
#include <string>

class DynLib {
 public:
  DynLib() = default;
  ~DynLib() { Close(); }
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  DynLib(DynLib&& Other) noexcept : Handle(Other.Handle) { Other.Handle = nullptr; }

  // Loads the library at an absolute Path (a relative path is refused with
  // kInvalidName, so that nothing is found through a search path or the current
  // folder). Returns 0 or a Win32 error; LastErrorText() says why.
  uint32_t Open(const std::string& Path);
  void Close();
  bool IsOpen() const { return Handle != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* Name) const;
  template <typename Fn>
  Fn Bind(const char* Name) const {
    return reinterpret_cast<Fn>(Symbol(Name));
  }
  const std::string& LastErrorText() const { return ErrorText; }

 private:
  void* Handle = nullptr;
  std::string ErrorText;
};

// The folder of the shared object (or program) that contains Address; "" when unknown.
std::string ModuleDirOf(const void* Address);
