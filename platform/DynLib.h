#pragma once
// Loading shared libraries by absolute path and binding their functions by name.
//
// A library runs as the user: it is loaded only from what was checked. The file is opened
// once, and the check is made on that descriptor and on every folder above it: the file a
// plain file of the user or of root that neither its group nor others can write, its
// folder the same, and every folder above that the user's or root's, writable by others
// only when sticky (so nobody else can rename a folder on the way and put another in its
// place). Links on the way are resolved first and the folders they lead to are the ones
// checked; the walk then opens one folder after the other without following a link. The
// library loaded is the descriptor's file (through /proc/self/fd), never the path again: a
// file or folder swapped after the check is not what is loaded.
#include <cstdint>
#include <string>

class DynLib {
 public:
  DynLib() = default;
  ~DynLib() { Close(); }
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  DynLib(DynLib&& Other) noexcept : Handle(Other.Handle), Fd(Other.Fd) {
    Other.Handle = nullptr;
    Other.Fd = -1;
  }

  // Loads the library at an absolute Path (a relative path is refused with
  // kInvalidName, so that nothing is found through a search path or the current
  // folder). Returns 0 or a Win32 error (kModNotFound: missing; kAccessDenied: the check
  // refused it; kBadExeFormat: no library); LastErrorText() says why (for a refusal the
  // reason alone: "writable by group or others").
  uint32_t Open(const std::string& Path);
  // Loads the file open as Fd, which OpenCheckedLibrary opened and checked for Path; the
  // library takes the descriptor over (closed when it fails or at Close).
  uint32_t Load(int Fd, const std::string& Path);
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
  int Fd = -1;  // the checked file, open while it is loaded (its /proc name stays its own)
  std::string ErrorText;
};

// Opens the library file Path (absolute) as DynLib loads it and checks it and the folders
// above it on their descriptors. The descriptor (close-on-exec), or -1 with *Errno (ENOENT
// for a missing file; EACCES for a refusal, with the reason in *Why: "owned by another
// user", "writable by group or others", "not a file", "the folder /x above it is writable
// by others" ...).
int OpenCheckedLibrary(const std::string& Path, std::string* Why, int* Errno);
// The same check for a folder libraries are taken from (the folder and every folder above
// it): empty when it passes, else the reason.
std::string LibraryFolderFault(const std::string& Folder);

// The folder of the shared object (or program) that contains Address; "" when unknown.
std::string ModuleDirOf(const void* Address);
