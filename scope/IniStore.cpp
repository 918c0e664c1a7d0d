#include "IniStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FileMap.h"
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

uint32_t WriteFile(const std::string& Path, const std::string& Data, int Flags) {
  int Fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC | Flags, 0644);
  if (Fd < 0) return Win32FromErrno(errno);
  bool Ok = WriteAll(Fd, Data);
  int Err = errno;
  if (close(Fd) != 0 && Ok) {
    Ok = false;
    Err = errno;
  }
  return Ok ? 0 : Win32FromErrno(Err ? Err : EIO);
}
}  // namespace

void IniStore::Parse(const char* Text, size_t Size) {
  const char* P = Text;
  const char* End = Text + Size;
  Section* Current = nullptr;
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
      const char* Eq = std::find(P, End, '=');
      Entry E{Cut(P, Eq, kMaxKey), {}};
      if (Eq == End) {
        P = End;
      } else {
        const char* V = Eq + 1;
        const char* Line = V;
        while (Line < End && !(Line + 1 < End && Line[0] == '\r' && Line[1] == '\n')) ++Line;
        E.Value = Cut(V, Line, kMaxValue);
        P = Line;
      }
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
  FileMapping Map;
  uint32_t Err = MapReadOnly(Path.c_str(), &Map);
  if (Err == win32::kFileNotFound) {
    if ((Err = WriteFile(Path, std::string(1, '\0'), O_CREAT | O_EXCL)) != 0) return Err;
    Err = MapReadOnly(Path.c_str(), &Map);
  }
  Sections.clear();
  if (Err != 0) {
    // An empty file cannot be mapped; it holds no sections.
    struct stat St;
    if (stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_size != 0) return Err;
  } else {
    Parse(reinterpret_cast<const char*>(Map.View), size_t(Map.Size));
    UnmapFile(&Map);
  }
  IsLoaded = true;
  return 0;
}

uint32_t IniStore::Save(const std::string& Path) {
  if (!IsLoaded) return 0;
  IsLoaded = false;
  std::string Data = Serialize();
  Sections.clear();
  // Written beside the file and renamed over it, so a failed write leaves the old file.
  std::string Temp = Path + ".new";
  uint32_t Err = WriteFile(Temp, Data, O_CREAT | O_TRUNC);
  if (Err == 0 && rename(Temp.c_str(), Path.c_str()) != 0) Err = Win32FromErrno(errno);
  if (Err != 0) unlink(Temp.c_str());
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
