#include "IniStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DebugTrace.h"
#include "IniText.h"
#include "SafeFile.h"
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

// Opens the folder that holds Path and puts the file's own name in *Name. The folder
// must be this user's own and not writable by all: a folder of another user, or one that
// anybody can write (sticky or not), is refused. In a folder the user's group may write
// (a shared project), a planted name cannot redirect anything: the file is never read
// through a link and the new copy is always a file created here. -1 and *Err otherwise.
int OpenCheckedFolder(const std::string& Path, std::string* Name, uint32_t* Err) {
  std::string Folder;
  if (!safefile::SplitPath(Path, &Folder, Name)) {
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
// followed) of at most IniStore::kMaxFileSize bytes. 0 or a Win32 error.
uint32_t ReadBounded(int Dir, const std::string& Name, std::string* Text) {
  const int Err = safefile::ReadFileAt(Dir, Name, IniStore::kMaxFileSize, Text);
  return Err ? safefile::Win32FromFileError(Err) : 0;
}

// Writes Data as the file Name of the folder Dir through a private new file renamed over
// it: the permissions of the file it replaces, else what a new file of mode 0644 gets
// under the process's umask.
uint32_t ReplaceAt(int Dir, const std::string& Name, const std::string& Data, bool Sync) {
  safefile::FileWriter::Options How;
  How.NewMode = 0644;
  How.Sync = Sync;
  const int Err = safefile::ReplaceFileAt(Dir, Name, Data, How);
  return Err ? safefile::Win32FromFileError(Err) : 0;
}
}  // namespace

void IniStore::Parse(const char* Text, size_t Size) {
  const char* P = Text;
  const char* End = Text + Size;
  if (Size >= 3 && std::memcmp(Text, "\xEF\xBB\xBF", 3) == 0) P += 3;  // a UTF-8 byte-order mark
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
    } else if (!Current || C == ';' || C == '#') {
      P = LineEnd(P);  // text before the first section, a comment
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
    Err = ReplaceAt(Dir, Name, std::string(1, '\0'), false);
    if (Err == 0) Err = ReadBounded(Dir, Name, &Text);
  }
  close(Dir);
  if (Err != 0) {
    if (Err == IniStore::kFileTooLarge)
      DebugPrint("Kandris: %s is larger than %zu bytes; it is not read\n", Path.c_str(), kMaxFileSize);
    return Err;
  }
  // Another program's file of that name is neither taken in part nor written.
  if (!IsStoreText(Text.data(), Text.size())) return kNotStoreText;
  Sections.clear();
  Parse(Text.data(), Text.size());
  IsLoaded = true;
  // A file no load of this program took a base of: the session's changes are set against
  // the file as it is.
  if (Path != BaselinePath) {
    Baseline = All();
    BaselinePath = Path;
  }
  return 0;
}

void IniStore::Close() {
  IsLoaded = false;
  Sections.clear();
}

bool IniStore::IsStoreText(const char* Text, size_t Size) {
  if (Size == 0 || (Size == 1 && Text[0] == '\0')) return true;  // a new file
  if (Size >= 3 && std::memcmp(Text, "\xEF\xBB\xBF", 3) == 0) Text += 3, Size -= 3;
  bool InSection = false;
  for (const char *P = Text, *End = Text + Size; P < End;) {
    const char* Line = std::find(P, End, '\n');
    const char* First = std::find_if(P, Line, [](char C) { return C != ' ' && C != '\t' && C != '\r'; });
    for (const char* C = P; C < Line; ++C)
      if ((static_cast<unsigned char>(*C) < 0x20 && *C != '\t' && *C != '\r') || *C == 0x7F) return false;
    if (First != Line && *First != ';' && *First != '#') {
      if (*First == '[') {
        if (std::find(First, Line, ']') == Line) return false;  // a section that is not closed
        InSection = true;
      } else if (!InSection) {
        return false;  // text before the first section
      }
    }
    P = Line == End ? End : Line + 1;
  }
  return true;
}

IniStore::Entries IniStore::All() const {
  Entries Out;
  for (const Section& S : Sections)
    for (const Entry& E : S.Entries) Out.emplace(std::make_pair(S.Name, E.Key), E.Value);  // the first given
  return Out;
}

uint32_t IniStore::Save(const std::string& Path) {
  if (!IsLoaded) return 0;
  const Entries Now = All();
  const std::string Whole = Serialize();
  Close();
  const Entries Start = Path == BaselinePath ? Baseline : Entries{};
  std::string Name;
  uint32_t Err = 0;
  int Dir = OpenCheckedFolder(Path, &Name, &Err);
  if (Dir < 0) return Err;
  struct Closer {
    int Fd;
    ~Closer() { close(Fd); }
  } Closing{Dir};
  // Edited on the file as it is now.
  std::string Disk;
  Err = ReadBounded(Dir, Name, &Disk);
  if (Err == win32::kFileNotFound) Err = 0, Disk.clear();
  if (Err) return Err;
  if (!IsStoreText(Disk.data(), Disk.size())) return kNotStoreText;
  std::string Text;
  if (Disk.empty() || Disk == std::string(1, '\0') || Disk == "\xEF\xBB\xBF") {
    if (Now.empty()) return 0;
    Text = Whole;
  } else {
    const IniText Lines(Disk);
    IniLineEdit Edit(Lines);
    Edit.BlankLineBeforeNewGroups(false);
    bool Changed = false;
    const auto LineOf = [&](const std::pair<std::string, std::string>& Key) {
      const std::vector<int> Given = Lines.LinesOf(QString::fromStdString(Key.first + "/" + Key.second));
      return Given.empty() ? -1 : Given.front();  // the store reads the first
    };
    for (const auto& [Key, Value] : Now) {
      const auto Was = Start.find(Key);
      if (Was != Start.end() && Was->second == Value) continue;
      Changed = true;
      if (const int Line = LineOf(Key); Line >= 0)
        Edit.SetValue(Line, Value);
      else
        Edit.InGroup(QString::fromStdString(Key.first), "[" + Key.first + "]", {Key.second + "=" + Value});
    }
    for (const auto& [Key, Value] : Start)
      if (!Now.count(Key)) {
        Changed = true;
        if (const int Line = LineOf(Key); Line >= 0) Edit.Remove(Line);
      }
    if (!Changed) return 0;
    Text = Edit.Text();
  }
  // Written into a private new file beside it (created here, never an existing name or a
  // link) and renamed over it, so a failed write leaves the old file.
  Err = ReplaceAt(Dir, Name, Text, true);
  if (Err == 0) {
    // What the file now holds of the session is the base of the next save.
    Baseline = Now;
    BaselinePath = Path;
  }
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

void IniStore::TakeBaseline(const std::string& Path, const std::function<void(IniStore&)>& Write) {
  IniStore Copy;
  Copy.Sections = Sections;
  Copy.IsLoaded = true;
  Write(Copy);
  Baseline = Copy.All();
  BaselinePath = Path;
}

}  // namespace scope
