#include "IniStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "DebugTrace.h"
#include "Win32Error.h"

namespace scope {
namespace {
std::string Cut(const char* Begin, const char* End, size_t Limit) {
  return std::string(Begin, size_t(std::min<ptrdiff_t>(End - Begin, ptrdiff_t(Limit))));
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;  // lower case is not a digit here
}

bool WriteAll(int Fd, const std::string& Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += size_t(N);
  }
  return true;
}

// Opens the folder that holds Path and puts the file's own name in *Name. The folder
// must be this user's own and not writable by all: a folder of another user, or one that
// anybody can write (sticky or not), is refused. In a folder the user's group may write
// (a shared project), a planted name cannot redirect anything: the file is never read
// through a link and the new copy is always a file created here. -1 and *Err otherwise.
int OpenCheckedFolder(const std::string& Path, std::string* Name, uint32_t* Err) {
  const size_t Slash = Path.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  *Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (Name->empty() || *Name == "." || *Name == "..") {
    *Err = win32::kInvalidName;
    return -1;
  }
  int Dir = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) {
    *Err = Win32FromErrno(errno);
    return -1;
  }
  struct stat St;
  if (fstat(Dir, &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != geteuid() || (St.st_mode & S_IWOTH)) {
    DebugPrint("Kandris: the folder %s is not this user's own or others can write it; its %s is not used\n",
               Folder.c_str(), Name->c_str());
    close(Dir);
    *Err = win32::kAccessDenied;
    return -1;
  }
  return Dir;
}

// Reads the whole file Name of the folder Dir into *Text: a plain file (a link is not
// followed) of at most IniStore::kMaxFileSize bytes.
uint32_t ReadBounded(int Dir, const std::string& Name, std::string* Text) {
  int Fd = openat(Dir, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return errno == ELOOP ? uint32_t(win32::kAccessDenied) : Win32FromErrno(errno);
  struct stat St;
  uint32_t Err = 0;
  if (fstat(Fd, &St) != 0)
    Err = Win32FromErrno(errno);
  else if (!S_ISREG(St.st_mode))
    Err = win32::kAccessDenied;
  else if (uint64_t(St.st_size) > IniStore::kMaxFileSize)
    Err = IniStore::kFileTooLarge;
  Text->clear();
  if (Err == 0) {
    // One byte more than allowed is asked for, so a file that grew meanwhile shows.
    Text->resize(IniStore::kMaxFileSize + 1);
    size_t Done = 0;
    while (Done < Text->size()) {
      ssize_t N = read(Fd, Text->data() + Done, Text->size() - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        Err = Win32FromErrno(errno);
        break;
      }
      if (N == 0) break;
      Done += size_t(N);
    }
    Text->resize(Done);
    if (Err == 0 && Done > IniStore::kMaxFileSize) Err = IniStore::kFileTooLarge;
    if (Err) Text->clear();
  }
  close(Fd);
  return Err;
}

// The permissions a settings file gets: those of the file it replaces, else what a new
// file of mode 0644 gets under the process's umask.
mode_t SettingsFileMode(int Dir, const std::string& Name) {
  struct stat St;
  if (fstatat(Dir, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(St.st_mode)) return St.st_mode & 0666;
  mode_t Mask = 022;
  if (FILE* Status = fopen("/proc/self/status", "re")) {
    char Line[128];
    unsigned Value;
    while (fgets(Line, sizeof Line, Status))
      if (sscanf(Line, "Umask: %o", &Value) == 1) Mask = mode_t(Value);
    fclose(Status);
  }
  return 0644 & ~Mask;
}

// Writes Data to a new file Name of the folder Dir, which must not exist yet: created
// with Mode, given FinalMode (when not 0) once written.
uint32_t CreateFileAt(int Dir, const std::string& Name, const std::string& Data, mode_t Mode, mode_t FinalMode,
                      bool Sync) {
  int Fd = openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
  if (Fd < 0) return Win32FromErrno(errno);
  bool Ok = WriteAll(Fd, Data);
  int Err = Ok ? 0 : errno;
  if (Ok && FinalMode && fchmod(Fd, FinalMode) != 0) Ok = false, Err = errno;
  if (Ok && Sync && fsync(Fd) != 0) Ok = false, Err = errno;
  if (close(Fd) != 0 && Ok) {
    Ok = false;
    Err = errno;
  }
  if (!Ok) unlinkat(Dir, Name.c_str(), 0);
  return Ok ? 0 : Win32FromErrno(Err ? Err : EIO);
}

// A name for the temporary copy that nobody can guess ahead.
std::string TemporaryName(const std::string& Name) {
  static std::mt19937_64 Random{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string Out = "." + Name + ".";
  uint64_t Bits = Random() ^ (uint64_t(getpid()) << 32);
  for (int i = 0; i < 12; ++i, Bits /= 36) Out += kDigits[Bits % 36];
  return Out;
}
}  // namespace

void IniStore::Parse(const char* Text, size_t Size) {
  const char* P = Text;
  const char* End = Text + Size;
  Section* Current = nullptr;
  // A line ends at LF, with the CR before it (CR LF as the store writes it, or LF alone as
  // editors write it); a lone CR belongs to the text.
  auto LineEnd = [&](const char* From) { return std::find(From, End, '\n'); };
  auto TextEnd = [](const char* From, const char* To) {
    return To > From && To[-1] == '\r' ? To - 1 : To;
  };
  while (P < End) {
    char C = *P;
    if (C == '\r' || C == '\n' || C == ' ' || C == ']') {
      ++P;
    } else if (C == '[') {
      const char* NameEnd = std::find(P + 1, End, ']');
      Sections.push_back(Section{Cut(P + 1, NameEnd, kMaxName), {}});
      Current = &Sections.back();
      P = NameEnd;
    } else if (!Current) {
      ++P;  // text before the first section
    } else {
      const char* Line = LineEnd(P);
      const char* Eq = std::find(P, Line, '=');
      Entry E{Cut(P, Eq == Line ? TextEnd(P, Line) : Eq, kMaxKey), {}};
      // A key without "=" has an empty value and ends with its line.
      if (Eq != Line) E.Value = Cut(Eq + 1, TextEnd(Eq + 1, Line), kMaxValue);
      P = Line;
      Current->Entries.push_back(std::move(E));
    }
  }
}

std::string IniStore::Serialize() const {
  if (Sections.empty()) return std::string(1, '\0');
  std::string Out;
  for (const Section& S : Sections) {
    Out += "[" + S.Name + "]\r\n";
    for (const Entry& E : S.Entries) Out += E.Key + "=" + E.Value + "\r\n";
  }
  return Out;
}

uint32_t IniStore::Open(const std::string& Path) {
  if (IsLoaded) return 0;
  std::string Name, Text;
  uint32_t Err = 0;
  int Dir = OpenCheckedFolder(Path, &Name, &Err);
  if (Dir < 0) return Err;
  Err = ReadBounded(Dir, Name, &Text);
  if (Err == win32::kFileNotFound) {
    Err = CreateFileAt(Dir, Name, std::string(1, '\0'), 0644, 0, false);
    if (Err == 0) Err = ReadBounded(Dir, Name, &Text);
  }
  close(Dir);
  if (Err != 0) {
    if (Err == IniStore::kFileTooLarge)
      DebugPrint("Kandris: %s is larger than %zu bytes; it is not read\n", Path.c_str(), kMaxFileSize);
    return Err;
  }
  Sections.clear();
  Parse(Text.data(), Text.size());
  IsLoaded = true;
  return 0;
}

uint32_t IniStore::Save(const std::string& Path) {
  if (!IsLoaded) return 0;
  IsLoaded = false;
  std::string Data = Serialize();
  Sections.clear();
  std::string Name;
  uint32_t Err = 0;
  int Dir = OpenCheckedFolder(Path, &Name, &Err);
  if (Dir < 0) return Err;
  // Written whole into a private new file beside it (created here, never an existing
  // name or a link) and renamed over it, so a failed write leaves the old file.
  std::string Temp;
  const mode_t Mode = SettingsFileMode(Dir, Name);
  for (int Try = 0; Try < 16; ++Try) {
    Temp = TemporaryName(Name);
    Err = CreateFileAt(Dir, Temp, Data, 0600, Mode ? Mode : 0600, true);
    if (Err != win32::kFileExists) break;
  }
  if (Err == 0 && renameat(Dir, Temp.c_str(), Dir, Name.c_str()) != 0) {
    Err = Win32FromErrno(errno);
    unlinkat(Dir, Temp.c_str(), 0);
  }
  close(Dir);
  return Err;
}

IniStore::Section* IniStore::FindSection(const std::string& Name) {
  for (Section& S : Sections)
    if (S.Name == Name) return &S;
  return nullptr;
}

const IniStore::Section* IniStore::FindSection(const std::string& Name) const {
  return const_cast<IniStore*>(this)->FindSection(Name);
}

const std::string* IniStore::Value(const std::string& SectionName, const std::string& Key) const {
  const Section* S = FindSection(SectionName);
  if (!S) return nullptr;
  for (const Entry& E : S->Entries)
    if (E.Key == Key) return &E.Value;
  return nullptr;
}

bool IniStore::ReadBytes(const std::string& SectionName, const std::string& Key, void* Out,
                         size_t N) const {
  const std::string* V = Value(SectionName, Key);
  if (!V || !Out || N == 0 || V->size() < 2 * N + 2) return false;
  std::vector<uint8_t> Bytes(N + 1);
  for (size_t i = 0; i <= N; ++i) {
    int Hi = HexDigit((*V)[2 * i]), Lo = HexDigit((*V)[2 * i + 1]);
    if (Hi < 0 || Lo < 0) return false;
    Bytes[i] = uint8_t(Hi << 4 | Lo);
  }
  uint8_t Sum = 0;
  for (size_t i = 0; i < N; ++i) Sum = uint8_t(Sum + Bytes[i]);
  if (Sum != Bytes[N]) return false;
  memcpy(Out, Bytes.data(), N);
  return true;
}

void IniStore::WriteBytes(const std::string& SectionName, const std::string& Key,
                          const void* Bytes, size_t N) {
  std::string Name = SectionName.substr(0, kMaxName), K = Key.substr(0, kMaxKey);
  Section* S = FindSection(Name);
  if (!Bytes || N == 0) {
    if (S) {
      auto It = std::find_if(S->Entries.begin(), S->Entries.end(),
                             [&](const Entry& E) { return E.Key == K; });
      if (It != S->Entries.end()) S->Entries.erase(It);
    }
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string Text;
  uint8_t Sum = 0;
  auto Put = [&](uint8_t B) {
    Text += kHex[B >> 4];
    Text += kHex[B & 15];
  };
  for (size_t i = 0; i < N; ++i) {
    uint8_t B = static_cast<const uint8_t*>(Bytes)[i];
    Put(B);
    Sum = uint8_t(Sum + B);
  }
  Put(Sum);
  Text.resize(std::min(Text.size(), kMaxValue));
  if (!S) {
    Sections.push_back(Section{Name, {}});
    S = &Sections.back();
  }
  for (Entry& E : S->Entries)
    if (E.Key == K) {
      E.Value = Text;
      return;
    }
  S->Entries.push_back(Entry{K, Text});
}

}  // namespace scope
