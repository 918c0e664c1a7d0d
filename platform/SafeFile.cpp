#include "SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ProgramStart.h"
#include "Win32Error.h"

namespace safefile {
namespace {

int OpenFolder(const std::string& Folder) {
  return open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The error of a look-up that follows links: the system's ELOOP there is a loop (or too
// long a chain) of links, not the refused link that kIsLink names.
int FollowError(int Errno) { return Errno == ELOOP ? kLinkLoop : Errno; }

bool WriteAll(int Fd, const void* Data, size_t Size) {
  const char* P = static_cast<const char*>(Data);
  size_t Done = 0;
  while (Done < Size) {
    ssize_t N = write(Fd, P + Done, Size - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      if (N == 0) errno = EIO;
      return false;
    }
    Done += size_t(N);
  }
  return true;
}

// The error for a name that is there but is no plain file.
int KindError(mode_t Mode) {
  if (S_ISLNK(Mode)) return kIsLink;
  if (S_ISDIR(Mode)) return kIsFolder;
  return kNotPlainFile;
}

// A name for the private copy that nobody can guess ahead.
std::string TemporaryName(const std::string& Name) {
  static thread_local std::mt19937_64 Random{std::random_device{}() ^ (uint64_t(getpid()) << 32)};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string Out = "." + Name.substr(0, 200) + ".";
  uint64_t Bits = Random();
  for (int i = 0; i < 12; ++i, Bits /= 36) Out += kDigits[Bits % 36];
  return Out;
}
}  // namespace

Kind Lookup(const std::string& Path) {
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0) return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unknown;
  if (S_ISREG(St.st_mode)) return Kind::File;
  if (S_ISLNK(St.st_mode)) return Kind::Link;
  if (S_ISDIR(St.st_mode)) return Kind::Folder;
  return Kind::Other;
}

std::string FileErrorText(int Err) {
  switch (Err) {
    case 0: return "no error";
    case kIsLink: return "it is a symbolic link, which is not followed";
    case kLinkLoop: return "too many levels of symbolic links (its links loop)";
    case kNotPlainFile: return "it is not a plain file";
    case kIsFolder: return "it is a folder";
    case kTooLarge: return "it is too large";
    case kOtherLinks: return "it has other hard links";
    case kReplaced: return "it was replaced while it was opened";
    case kNotOwn: return "it is not the user's alone";
    default: return std::strerror(Err);
  }
}

uint32_t Win32FromFileError(int Err) {
  switch (Err) {
    case kIsLink:
    case kNotPlainFile:
    case kIsFolder:
    case kOtherLinks:
    case kNotOwn: return win32::kAccessDenied;
    case kTooLarge: return 223;
    case kReplaced: return win32::kFileInvalid;
    case kLinkLoop: return Win32FromErrno(ELOOP);
    default: return Win32FromErrno(Err);
  }
}

std::string FailureText(int Err) {
  const uint32_t Code = Win32FromFileError(Err);
  char Text[400];
  switch (Err) {
    case kIsLink:
    case kNotPlainFile:
    case kIsFolder:
    case kTooLarge:
    case kOtherLinks:
    case kReplaced:
    case kLinkLoop:
    case kNotOwn:
      std::snprintf(Text, sizeof Text, "0x%X=%s (%s)", unsigned(Code), Win32ErrorText(Code), FileErrorText(Err).c_str());
      break;
    default: std::snprintf(Text, sizeof Text, "0x%X=%s", unsigned(Code), Win32ErrorText(Code));
  }
  return Text;
}

std::string ReadFailureText(int Err) {
  const uint32_t Code = Win32FromFileError(Err);
  std::string Text = Win32ErrorText(Code);
  switch (Err) {
    case kIsLink:
    case kNotPlainFile:
    case kIsFolder:
    case kTooLarge:
    case kReplaced:
    case kLinkLoop:
    case kNotOwn: Text += " (" + ReadErrorText(Err) + ")"; break;
    default: break;
  }
  return Text;
}

bool SplitPath(const std::string& Path, std::string* Folder, std::string* Name) {
  const size_t Slash = Path.rfind('/');
  *Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  *Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  return !Name->empty() && *Name != "." && *Name != "..";
}

mode_t ModeUnderUmask(mode_t Mode) {
  mode_t Mask = 022;
  if (FILE* Status = fopen("/proc/self/status", "re")) {
    char Line[128];
    unsigned Value;
    while (fgets(Line, sizeof Line, Status))
      if (sscanf(Line, "Umask: %o", &Value) == 1) Mask = mode_t(Value);
    fclose(Status);
  }
  return Mode & ~Mask & 07777;
}

namespace {
// Reads the plain file open as Fd (which it closes) as ReadFile says.
int ReadOpenFile(int Fd, const struct stat& St, size_t Limit, std::string* Out, const ReadOptions& How) {
  int Err = 0;
  if (How.Foreign) {
    *How.Foreign = ForeignFileReason(St);
    if (!How.Foreign->empty()) Err = kNotOwn;
  }
  if (Err == 0 && uint64_t(St.st_size) > Limit && !How.CutAtLimit) Err = kTooLarge;
  if (Err == 0) {
    // One byte more than allowed is asked for, so a file that grew meanwhile shows.
    Out->resize(std::min<uint64_t>(uint64_t(St.st_size), Limit) + 1);
    size_t Done = 0;
    for (;;) {
      if (Done == Out->size()) {
        if (Done > Limit) break;
        Out->resize(std::min(Limit + 1, Out->size() * 2));
      }
      ssize_t N = read(Fd, Out->data() + Done, Out->size() - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        Err = errno;
        break;
      }
      if (N == 0) break;
      Done += size_t(N);
    }
    Out->resize(Done);
    if (Err == 0 && Done > Limit) {
      if (How.CutAtLimit) {
        Out->resize(Limit);
        if (How.Cut) *How.Cut = true;
      } else {
        Err = kTooLarge;
      }
    }
    if (Err) Out->clear();
  }
  if ((Err == 0 || Err == kNotOwn) && How.Info) *How.Info = St;  // the file refused as not the user's too
  close(Fd);
  return Err;
}

// Opens the file that the descriptor Look (of O_PATH) stands for with Flags, without
// waiting: through the descriptor itself, so that it is the very file looked at, whatever
// the name names by now. Where the system shows no descriptors as files (no /proc), by the
// name again, checked against the look by the caller.
int OpenLooked(int Look, int Dir, const std::string& Name, int Flags, bool FollowLink) {
  char Self[64];
  std::snprintf(Self, sizeof Self, "/proc/self/fd/%d", Look);
  const int Open = Flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int Fd = open(Self, Open);
  if (Fd < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0)
    Fd = openat(Dir, Name.c_str(), Open | (FollowLink ? 0 : O_NOFOLLOW));
  return Fd;
}
}  // namespace

int OpenPlainFileAt(int Dir, const std::string& Name, int Flags, bool FollowLink, struct stat* Info, int* Err,
                    bool Create, mode_t Mode) {
  *Err = 0;
  if (Name.empty()) {
    *Err = ENOENT;
    return -1;
  }
  if (Create) FollowLink = false;  // a file is made only where the name is free
  for (int Try = 0; Try < 8; ++Try) {
    // The look: the name is taken without opening what it names.
    const int Look = openat(Dir, Name.c_str(), O_PATH | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW));
    if (Look < 0) {
      if (errno != ENOENT || !Create) {
        // O_PATH with O_NOFOLLOW takes a link itself: an ELOOP here is always a loop.
        *Err = FollowError(errno);
        return -1;
      }
      // Made here: a new plain file, or nothing when the name was taken meanwhile (then
      // looked at again).
      const int Fd = openat(Dir, Name.c_str(), Flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, Mode);
      if (Fd < 0) {
        if (errno == EEXIST) continue;
        *Err = errno;
        return -1;
      }
      struct stat St;
      if (fstat(Fd, &St) != 0) {
        *Err = errno;
        close(Fd);
        return -1;
      }
      if (Info) *Info = St;
      return Fd;
    }
    struct stat First {}, St;
    if (fstat(Look, &First) != 0 || !S_ISREG(First.st_mode)) {
      *Err = First.st_mode == 0 ? errno : KindError(First.st_mode);  // a link, a folder, a pipe, a device ...
      close(Look);
      return -1;
    }
    const int Fd = OpenLooked(Look, Dir, Name, Flags, FollowLink);
    const int OpenErr = errno;
    close(Look);
    if (Fd < 0) {
      *Err = OpenErr == ENXIO ? kNotPlainFile : OpenErr;
      return -1;
    }
    if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_dev != First.st_dev || St.st_ino != First.st_ino) {
      *Err = kReplaced;
      close(Fd);
      return -1;
    }
    // A plain file reads the same either way, but a file system that answers "try again"
    // would otherwise make a short read of it.
    const int Now = fcntl(Fd, F_GETFL);
    if (Now >= 0) fcntl(Fd, F_SETFL, Now & ~O_NONBLOCK);
    if (Info) *Info = St;
    return Fd;
  }
  *Err = EEXIST;
  return -1;
}

int OpenPlainFile(const std::string& Path, bool FollowLink, struct stat* Info, int* Err) {
  if (Path.empty()) {
    *Err = ENOENT;
    return -1;
  }
  std::string Folder, Name;
  if (!FollowLink && !SplitPath(Path, &Folder, &Name)) {
    *Err = EINVAL;
    return -1;
  }
  return OpenPlainFileAt(AT_FDCWD, Path, O_RDONLY, FollowLink, Info, Err);
}

int ReadFileAt(int Dir, const std::string& Name, size_t Limit, std::string* Out) {
  Out->clear();
  struct stat St;
  int Err = 0;
  const int Fd = OpenPlainFileAt(Dir, Name, O_RDONLY, false, &St, &Err);
  if (Fd < 0) return Err;
  return ReadOpenFile(Fd, St, Limit, Out, ReadOptions{});
}

int ReadFile(const std::string& Path, size_t Limit, std::string* Out) {
  return ReadFile(Path, Limit, Out, ReadOptions{});
}

int ReadFile(const std::string& Path, size_t Limit, std::string* Out, const ReadOptions& How) {
  Out->clear();
  if (How.Cut) *How.Cut = false;
  struct stat St;
  int Err = 0;
  const int Fd = OpenPlainFile(Path, How.FollowLink, &St, &Err);
  if (Fd < 0) return Err;
  return ReadOpenFile(Fd, St, Limit, Out, How);
}

std::string ReadErrorText(int Err) {
  return Err == kNotPlainFile ? "it is not a plain file (a pipe, a device or a socket)" : FileErrorText(Err);
}

std::string CannotReadLine(const std::string& Path, int Err) { return "Cannot read " + Path + ": " + ReadErrorText(Err); }

std::string CutLine(const std::string& Path, size_t Limit) {
  return Path + ": only the first " + std::to_string(Limit) + " bytes were read; the rest of the file is left out";
}

std::string ForeignFileReason(const struct stat& St) {
  if (S_ISLNK(St.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(St.st_mode)) return S_ISDIR(St.st_mode) ? "it is a folder" : "it is not a plain file";
  if (St.st_uid != geteuid() && St.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(St.st_uid) + ")";
  const bool Group = St.st_mode & S_IWGRP, Others = St.st_mode & S_IWOTH;
  if (Group && Others) return "it is writable by its group and by others";
  if (Group) return "it is writable by its group";
  if (Others) return "it is writable by others";
  return {};
}

std::string ForeignFileReason(const std::string& Path) {
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0) return std::strerror(errno);
  return ForeignFileReason(St);
}

std::string ForeignFileRemedy(const struct stat& St, const std::string& Path, const std::string& Shown) {
  const std::string& name = Shown.empty() ? Path : Shown;
  // The user's own file: the user takes the others' write away.
  if (S_ISREG(St.st_mode) && St.st_uid == geteuid()) return "chmod go-w " + name;
  // Another user's plain file in a folder of the user's own: a copy of the user's own takes
  // its place there.
  const size_t slash = Path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
  struct stat F;
  if (S_ISREG(St.st_mode) && lstat(folder.c_str(), &F) == 0 && S_ISDIR(F.st_mode) && F.st_uid == geteuid())
    return "check it, then put a copy of your own in its place (cp " + name + " " + name + ".own && mv " + name +
           ".own " + name + ")";
  // A link, a device, a file in a folder that is not the user's: nothing is written there.
  return "check it, then copy it into your project (a folder of your own) and use the copy";
}

WriteTarget& WriteTarget::operator=(WriteTarget&& Other) noexcept {
  if (this != &Other) {
    Close();
    Dir = Other.Dir;
    FileName = std::move(Other.FileName);
    FullPath = std::move(Other.FullPath);
    Other.Dir = -1;
  }
  return *this;
}

void WriteTarget::Close() {
  if (Dir >= 0) close(Dir);
  Dir = -1;
}

int WriteTarget::Open(const std::string& Path) {
  Close();
  std::string Folder, Base;
  if (!SplitPath(Path, &Folder, &Base)) return EINVAL;
  const int D = OpenFolder(Folder);
  if (D < 0) return FollowError(errno);
  Dir = D;
  FileName = Base;
  FullPath = Path;
  return 0;
}

int WriteTarget::OpenAt(int Folder, const std::string& Name) {
  Close();
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) return EINVAL;
  const int D = fcntl(Folder, F_DUPFD_CLOEXEC, 0);
  if (D < 0) return errno;
  Dir = D;
  FileName = Name;
  FullPath = Name;
  return 0;
}

Kind WriteTarget::What() const {
  struct stat St;
  if (Dir < 0) return Kind::Unknown;
  if (fstatat(Dir, FileName.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unknown;
  if (S_ISREG(St.st_mode)) return Kind::File;
  if (S_ISLNK(St.st_mode)) return Kind::Link;
  if (S_ISDIR(St.st_mode)) return Kind::Folder;
  return Kind::Other;
}

std::string WriteTarget::FolderPath() const {
  if (Dir < 0) return {};
  char Link[64], Real[4096];
  std::snprintf(Link, sizeof Link, "/proc/self/fd/%d", Dir);
  const ssize_t N = readlink(Link, Real, sizeof Real - 1);
  if (N <= 0 || Real[0] != '/') return {};
  return std::string(Real, size_t(N));
}

std::string WriteTarget::RealPath() const {
  const std::string Folder = FolderPath();
  if (Folder.empty()) return FullPath;
  return (Folder == "/" ? Folder : Folder + "/") + FileName;
}

bool WriteTarget::Within(int Root) const {
  struct stat Top, At;
  if (Dir < 0 || fstat(Root, &Top) != 0) return false;
  int Cur = fcntl(Dir, F_DUPFD_CLOEXEC, 0);
  // Up the folders' ".." entries from the descriptor itself: a name the path gave, and
  // what it names now, play no part. A file system's depth bounds the walk.
  for (int Depth = 0; Cur >= 0 && Depth < 4096; ++Depth) {
    if (fstat(Cur, &At) != 0) break;
    if (At.st_dev == Top.st_dev && At.st_ino == Top.st_ino) {
      close(Cur);
      return true;
    }
    const int Up = openat(Cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat Parent;
    const bool AtRoot = Up < 0 || fstat(Up, &Parent) != 0 || (Parent.st_dev == At.st_dev && Parent.st_ino == At.st_ino);
    close(Cur);
    Cur = Up;
    if (AtRoot) break;  // the root folder: its ".." is itself
  }
  if (Cur >= 0) close(Cur);
  return false;
}

FileWriter::~FileWriter() { Abort(); }

int FileWriter::Open(const std::string& Path, Options How) {
  Abort();
  WriteTarget Target;
  if (int Err = Target.Open(Path)) return Err;
  return Open(Target, How);
}

int FileWriter::Open(const WriteTarget& Target, Options How) {
  Abort();
  if (!Target.IsOpen()) return EBADF;
  int Err = OpenAt(Target.Folder(), Target.Name(), How);
  if (Err == 0) FullPath = Target.Path();
  return Err;
}

int FileWriter::OpenAt(int Folder, const std::string& FileName, Options How) {
  Abort();
  if (FileName.empty() || FileName == "." || FileName == ".." || FileName.find('/') != std::string::npos)
    return EINVAL;
  Opts = How;
  Name = FileName;
  FullPath = FileName;
  WriteError = 0;
  Remark.clear();
  if (How.How == kAppend) {
    // Looked at before it is opened: a pipe or a device of that name is never opened.
    struct stat St;
    int Err = 0;
    const int F = OpenPlainFileAt(Folder, Name, O_WRONLY | O_APPEND, false, &St, &Err, true, How.NewMode);
    if (F < 0) return Err;
    if (St.st_nlink > 1) {
      close(F);
      return kOtherLinks;
    }
    Fd = F;
    return 0;
  }

  struct stat St;
  if (fstatat(Folder, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(St.st_mode)) return KindError(St.st_mode);
    // The permissions of the user's own file are kept; a file somebody else put there
    // lends none of its own (it may let all write) to the user's new file.
    FinalMode = St.st_uid == geteuid() ? (St.st_mode & 0777) | (How.AddMode & 0777) : ModeUnderUmask(How.NewMode);
    if (St.st_nlink > 1) Remark = "it had other hard links; it was written as a new file, the other names keep the old one";
  } else if (errno == ENOENT) {
    FinalMode = ModeUnderUmask(How.NewMode);
  } else {
    return errno;
  }
  Dir = dup(Folder);
  if (Dir < 0) return errno;
  fcntl(Dir, F_SETFD, FD_CLOEXEC);
  int Err = EEXIST;
  for (int Try = 0; Try < 16 && Err == EEXIST; ++Try) {
    Temp = TemporaryName(Name);
    // Made and named for an abrupt end in one step: no end request comes between.
    const PlatformEndRequestsHeld held;
    Fd = openat(Dir, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    Err = Fd < 0 ? errno : 0;
    if (!Err) EndingSlot = PlatformRemoveAtEnding(Dir, Temp.c_str());  // no half-written file left
  }
  if (Err) {
    close(Dir);
    Dir = -1;
    Temp.clear();
  }
  return Err;
}

std::FILE* FileWriter::Stream() {
  if (!File && Fd >= 0) File = fdopen(Fd, Opts.How == kAppend ? "ab" : "wb");
  return File;
}

bool FileWriter::Write(const void* Data, size_t Size) {
  if (Fd < 0) {
    if (!WriteError) WriteError = EBADF;
    return false;
  }
  if (WriteError) return false;
  bool Ok = File ? std::fwrite(Data, 1, Size, File) == Size : WriteAll(Fd, Data, Size);
  if (!Ok) WriteError = errno ? errno : EIO;
  return Ok;
}

int FileWriter::Finish(bool Keep) {
  if (Fd < 0) return Keep ? EBADF : 0;
  int Err = WriteError;
  if (File) {
    if ((std::fflush(File) != 0 || std::ferror(File)) && !Err) Err = errno ? errno : EIO;
  }
  const bool Replace = Opts.How == kReplace;
  if (Keep && !Err && Replace && fchmod(Fd, FinalMode) != 0) Err = errno;
  if (Keep && !Err && Opts.Sync && fsync(Fd) != 0) Err = errno;
  const int Closed = File ? std::fclose(File) : close(Fd);
  if (Closed != 0 && Keep && !Err) Err = errno;
  File = nullptr;
  Fd = -1;
  if (Replace) {
    if (Keep && !Err && Opts.NoReplace) {
      // Put in place only where the name is free: the name's file, made meanwhile by
      // another writer, wins.
      if (renameat2(Dir, Temp.c_str(), Dir, Name.c_str(), RENAME_NOREPLACE) != 0) {
        Err = errno;
        // A file system without the flag: a hard link is made only where the name is free.
        if ((Err == EINVAL || Err == ENOSYS) && linkat(Dir, Temp.c_str(), Dir, Name.c_str(), 0) == 0) {
          Err = 0;
          unlinkat(Dir, Temp.c_str(), 0);
        }
      }
    } else if (Keep && !Err && renameat(Dir, Temp.c_str(), Dir, Name.c_str()) != 0) {
      Err = errno;
    }
    if (!Keep || Err) unlinkat(Dir, Temp.c_str(), 0);
    PlatformKeepAtEnding(EndingSlot);
    EndingSlot = -1;
    close(Dir);
    Dir = -1;
    Temp.clear();
  }
  return Keep ? Err : 0;
}

int FileWriter::Commit() { return Finish(true); }

void FileWriter::Abort() {
  if (Opts.How == kAppend) {
    Finish(true);
    return;
  }
  Finish(false);
}

int ReplaceFileAt(int Dir, const std::string& Name, std::string_view Data, FileWriter::Options How,
                  std::string* Notice) {
  How.How = FileWriter::kReplace;
  FileWriter W;
  int Err = W.OpenAt(Dir, Name, How);
  if (Err == 0 && !W.Write(Data)) Err = W.Error();
  if (Err == 0) Err = W.Commit();
  if (Notice) *Notice = Err == 0 ? W.Notice() : std::string();
  return Err;
}

int ReplaceFile(const std::string& Path, std::string_view Data, FileWriter::Options How, std::string* Notice) {
  WriteTarget Target;
  if (int Err = Target.Open(Path)) return Err;
  return ReplaceFile(Target, Data, How, Notice);
}

int ReplaceFile(const WriteTarget& Target, std::string_view Data, FileWriter::Options How, std::string* Notice) {
  if (!Target.IsOpen()) return EBADF;
  return ReplaceFileAt(Target.Folder(), Target.Name(), Data, How, Notice);
}

namespace {
// A holder that does not let go (a stopped program) is not waited for without end: the
// lock is asked for again and again for at most Ms, and not at all once the program is
// asked to end. 0, or EWOULDBLOCK when it stayed held.
int LockWithin(int F, int Ms) {
  for (int waited = 0;; waited += 10) {
    if (flock(F, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (waited >= Ms || PlatformEndPending()) return EWOULDBLOCK;
    usleep(10000);
  }
}
}  // namespace

int FileLock::Take(const std::string& File) {
  Release();
  Name = File + ".lock";
  for (;;) {
    struct stat Held, Now;
    int Err = 0;
    const int F = OpenPlainFileAt(AT_FDCWD, Name, O_RDWR, false, &Held, &Err, true, 0600);
    if (F < 0) return Err;
    Err = LockWithin(F, kLockWaitMs);
    if (Err) {
      close(F);
      return Err;
    }
    if (lstat(Name.c_str(), &Now) == 0 && Now.st_dev == Held.st_dev && Now.st_ino == Held.st_ino) {
      Fd = F;
      return 0;
    }
    close(F);  // removed by the holder before: the one there now is taken
  }
}

void FileLock::Release() {
  if (Fd < 0) return;
  unlink(Name.c_str());
  close(Fd);
  Fd = -1;
}

namespace {
ssize_t StreamWrite(void* Cookie, const char* Data, size_t Size) {
  auto* W = static_cast<FileWriter*>(Cookie);
  if (!W->Write(Data, Size)) {
    errno = W->Error();
    return 0;  // stdio takes 0 as an error
  }
  return ssize_t(Size);
}

int StreamClose(void* Cookie) {
  auto* W = static_cast<FileWriter*>(Cookie);
  const int Err = W->Commit();
  delete W;
  if (Err) {
    errno = Err;
    return -1;
  }
  return 0;
}
}  // namespace

std::FILE* OpenFileStream(const std::string& Path, int* Err, std::string* Notice, FileWriter::Options How) {
  WriteTarget Target;
  if ((*Err = Target.Open(Path))) {
    if (Notice) Notice->clear();
    return nullptr;
  }
  return OpenFileStream(Target, Err, Notice, How);
}

std::FILE* OpenFileStream(const WriteTarget& Target, int* Err, std::string* Notice, FileWriter::Options How) {
  auto* W = new FileWriter;
  *Err = W->Open(Target, How);
  if (Notice) *Notice = W->Notice();
  if (*Err) {
    delete W;
    return nullptr;
  }
  cookie_io_functions_t Io{};
  Io.write = &StreamWrite;
  Io.close = &StreamClose;
  std::FILE* F = fopencookie(W, How.How == FileWriter::kAppend ? "a" : "w", Io);
  if (!F) {
    *Err = errno ? errno : ENOMEM;
    delete W;  // an uncommitted replacement is dropped
  }
  return F;
}

}  // namespace safefile
