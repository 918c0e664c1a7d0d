#include "FileMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Win32Error.h"

uint32_t MapReadOnly(const char* Path, FileMapping* Out) {
  *Out = FileMapping{};
  if (!Path || !*Path) return win32::kFileNotFound;
  // Not blocking: a FIFO (or a device) opened for reading would wait for a writer.
  int fd = open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return LastWin32Error();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    uint32_t err = LastWin32Error();
    close(fd);
    return err;
  }
  // Only a regular file can be mapped; a folder, FIFO, socket or device is refused.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return win32::kAccessDenied;
  }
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
