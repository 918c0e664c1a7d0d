/* A test instrument, preloaded into a program (LD_PRELOAD): the file named by
   ZV_REWRITE_FILE is written anew right after the program maps it for reading, before the
   program reads anything of the mapping, as "cp NEW FILE" writes it over the same file:
   cut to nothing, then NEW's bytes (ZV_REWRITE_FROM; without it the file stays empty).
   Once per run. So a test changes a file under its reader at a known point, not at a time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

typedef void* (*MmapFn)(void*, size_t, int, int, int, off_t);

static int Done;

static void Rewrite(const char* Path) {
  const char* from = getenv("ZV_REWRITE_FROM");
  const int out = open(Path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) return;
  const int in = from && *from ? open(from, O_RDONLY | O_CLOEXEC) : -1;
  char buffer[65536];
  ssize_t n;
  while (in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) break;
  if (in >= 0) close(in);
  close(out);
}

void* mmap(void* Address, size_t Length, int Protection, int Flags, int Fd, off_t Offset) {
  static MmapFn real;
  if (!real) real = (MmapFn)dlsym(RTLD_NEXT, "mmap");
  void* view = real(Address, Length, Protection, Flags, Fd, Offset);
  const char* target = getenv("ZV_REWRITE_FILE");
  if (view == MAP_FAILED || Fd < 0 || (Protection & PROT_WRITE) || Done || !target || !*target) return view;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", Fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return view;
  path[n] = 0;
  if (strcmp(path, target) != 0) return view;
  Done = 1;
  Rewrite(path);
  return view;
}

void* mmap64(void* Address, size_t Length, int Protection, int Flags, int Fd, off_t Offset) {
  return mmap(Address, Length, Protection, Flags, Fd, Offset);
}
