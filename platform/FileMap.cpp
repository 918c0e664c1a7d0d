#include "FileMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SafeFile.h"
#include "Win32Error.h"

uint32_t MapReadOnly(const char* Path, FileMapping* Out) {
  *Out = FileMapping{};
  if (!Path || !*Path) return win32::kFileNotFound;
  // Opened as the bounded reader opens a file named from outside: not waiting (a FIFO or a
  // device opened for reading would wait for a writer), and only a regular file; a folder,
  // FIFO, socket or device is refused. The mapping takes no memory of its own: the callers
  // bound what they use of it.
  struct stat st;
  int openErr = 0;
  const int fd = safefile::OpenPlainFile(Path, true, &st, &openErr);
  if (fd < 0) return safefile::Win32FromFileError(openErr);
  if (st.st_size <= 0) {
    close(fd);
    return win32::kInvalidParameter;
  }
  void* view = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) {
    uint32_t err = LastWin32Error();
    close(fd);
    return err;
  }
  Out->View = static_cast<const uint8_t*>(view);
  Out->Size = uint64_t(st.st_size);
  Out->Fd = fd;
  return 0;
}

int UnmapFile(FileMapping* Mapping) {
  if (!Mapping || Mapping->Fd < 0) return -1;
  if (Mapping->View) munmap(const_cast<uint8_t*>(Mapping->View), size_t(Mapping->Size));
  int rc = close(Mapping->Fd);
  *Mapping = FileMapping{};
  return rc == 0 ? 0 : int(LastWin32Error());
}
