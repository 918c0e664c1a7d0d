// zvtool sdb: loads a file through the symbol database's load dispatcher and prints what
// the database holds as canonical text (sorted, one record a line), for checks against
// outside tools and for users.
//
//   zvtool sdb [--format=N] symbols FILE     %08x %8u <kind> <name>   (address, size; by address)
//   zvtool sdb [--format=N] lines FILE       %08x <file> <line>       (by address)
//   zvtool sdb [--format=N] at FILE ADDR...  %08x <symbol>+0x<off> <file>:<line> ("??" where unknown)
//   zvtool sdb [--format=N] segments FILE    %08x %8u <type> <name>   (one line per range)
//   zvtool sdb [--format=N] types FILE NAME  <kind> <name> <size>, then "  <offset> <size> <member>"
//   zvtool sdb [--format=N] code FILE        %08x %8u                 (contiguous code runs)
//   zvtool sdb [--format=N] bin FILE OUT     the code bytes from the lowest to the highest address
//                                            (gaps filled with 0), as objcopy -O binary writes them;
//                                            bytes given twice are refused, as the load refuses them
//
// <kind> of a symbol: "code" for functions and labels, else "data". The size is the
// recorded size, else the size of its type, else 0. Messages of the readers go to stderr;
// a file that cannot be read gives one line on stderr and exit code 1.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "JobOutput.h"
#include "SafeFile.h"
#include "Sdb.h"
#include "Win32Error.h"
#include "ZvToolCommand.h"

namespace {
std::vector<std::string> g_Messages;

void Collect(uint32_t Code, const void* Data) {
  if (Code != 5 || !Data) return;
  const char* t = static_cast<const char*>(Data);
  // A message starts a line of its own; an unknown format is said on the line of the name.
  if (t[0] == '\n')
    ++t;
  else if (!std::strncmp(t, ": ", 2))
    t += 2;
  else
    return;  // progress text, not a message
  std::string s(t);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (!s.empty()) g_Messages.push_back(s);
}

bool Load(const std::string& Path, int32_t Format) {
  g_Messages.clear();
  SdbInit();
  int32_t rc = SdbLoadFile(Path.c_str(), Format, kSdbLoadCode | kSdbLoadSymbols, Collect, 0, 0);
  SdbEndLoad();
  if (rc != 0) {
    std::string why;
    // A file written anew while it was read: what the readers said of its bytes is no reason.
    if (uint32_t(rc) == win32::kFileInvalid) g_Messages = {"The file changed while it was read"};
    for (auto& m : g_Messages) why += (why.empty() ? "" : "; ") + m;
    if (why.empty()) {
      const char* t = Win32ErrorText(uint32_t(rc));
      why = t && *t ? t : "error " + std::to_string(rc);
    }
    std::fprintf(stderr, "zvtool: cannot read %s: %s\n", Path.c_str(), why.c_str());
    return false;
  }
  for (auto& m : g_Messages) std::fprintf(stderr, "zvtool: %s: %s\n", Path.c_str(), m.c_str());
  return true;
}

template <class Fn>
void ForEachDatabase(Fn F) {
  for (SdbDatabase* db = g_SdbRoot ? g_SdbRoot->FirstDatabase : nullptr; db; db = db->NextDatabase) F(db);
}

const char* ClassName(const SdbSymbol* S) {
  return SdbSymbolClass(S) == 32 ? "code" : "data";
}

uint32_t ListedSize(const SdbSymbol* S) {
  if (S->Size) return S->Size;
  int32_t t = SdbTypeSize(SdbSymbolTypes(S), S->Type);
  return t > 0 ? uint32_t(t) : 0;
}

int Symbols() {
  std::vector<std::tuple<uint32_t, std::string, uint32_t, const char*>> rows;
  ForEachDatabase([&](SdbDatabase* db) {
    for (int32_t i = 0; i < db->SymAdrIdx.Count(); ++i) {
      auto* s = static_cast<SdbSymbol*>(db->SymAdrIdx.At(i));
      rows.emplace_back(s->Value, SdbSymbolName(s, true), ListedSize(s), ClassName(s));
    }
  });
  std::sort(rows.begin(), rows.end());
  for (auto& [a, n, sz, k] : rows) std::printf("%08x %8u %s %s\n", a, sz, k, n.c_str());
  return 0;
}

// Line rows go out through one buffer: a large file has a million of them.
class RowWriter {
 public:
  ~RowWriter() { Flush(); }
  void Hex8(uint32_t V) {
    Room(8);
    for (int i = 7; i >= 0; --i, V >>= 4) Buf_[Used_ + size_t(i)] = "0123456789abcdef"[V & 15];
    Used_ += 8;
  }
  void Dec(uint32_t V) {
    char t[10];
    int n = 0;
    do t[n++] = char('0' + V % 10); while (V /= 10);
    Room(size_t(n));
    while (n) Buf_[Used_++] = t[--n];
  }
  void Text(const char* T) {
    size_t n = std::strlen(T);
    if (n > sizeof Buf_ / 2) {
      Flush();
      std::fwrite(T, 1, n, stdout);
      return;
    }
    Room(n);
    std::memcpy(Buf_ + Used_, T, n);
    Used_ += n;
  }
  void Char(char C) {
    Room(1);
    Buf_[Used_++] = C;
  }

 private:
  void Room(size_t N) {
    if (Used_ + N > sizeof Buf_) Flush();
  }
  void Flush() {
    if (Used_) std::fwrite(Buf_, 1, Used_, stdout);
    Used_ = 0;
  }
  char Buf_[1 << 16];
  size_t Used_ = 0;
};

const char* SourceName(const SdbXref* X) {
  SdbSource* s = SdbXrefSource(X);
  return s ? s->Path : "??";
}

std::string SourceText(const SdbXref* X) { return SourceName(X); }

// The rows by address; rows at the same address keep the order of the address indexes. The
// indexes hold them by kind, then address, so one file of one kind is in order already and
// is printed as it stands.
int Lines() {
  bool ordered = true;
  uint32_t last = 0;
  ForEachDatabase([&](SdbDatabase* db) {
    for (int32_t i = 0; ordered && i < db->XrefAdrIdx.Count(); ++i) {
      uint32_t a = static_cast<SdbXref*>(db->XrefAdrIdx.At(i))->Address;
      ordered = a >= last;
      last = a;
    }
  });
  std::vector<const SdbXref*> rows;
  if (!ordered) {
    ForEachDatabase([&](SdbDatabase* db) {
      for (int32_t i = 0; i < db->XrefAdrIdx.Count(); ++i) rows.push_back(static_cast<SdbXref*>(db->XrefAdrIdx.At(i)));
    });
    std::stable_sort(rows.begin(), rows.end(), [](const SdbXref* A, const SdbXref* B) { return A->Address < B->Address; });
  }
  RowWriter out;
  auto print = [&](const SdbXref* X) {
    out.Hex8(X->Address);
    out.Char(' ');
    out.Text(SourceName(X));
    out.Char(' ');
    out.Dec(X->Line);
    out.Char('\n');
  };
  if (ordered)
    ForEachDatabase([&](SdbDatabase* db) {
      for (int32_t i = 0; i < db->XrefAdrIdx.Count(); ++i) print(static_cast<SdbXref*>(db->XrefAdrIdx.At(i)));
    });
  else
    for (const SdbXref* x : rows) print(x);
  return 0;
}

bool ParseAddress(const std::string& Text, uint32_t* Out) {
  const char* s = Text.c_str();
  if (!std::strncmp(s, "0x", 2) || !std::strncmp(s, "0X", 2)) s += 2;
  if (!*s) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 16);
  if (*end || v > 0xFFFFFFFFull) return false;
  *Out = uint32_t(v);
  return true;
}

int32_t ImageKind() {
  SdbDatabase* db = g_SdbRoot ? g_SdbRoot->FirstDatabase : nullptr;
  return db && (db->Flags & 1) ? kLocRelocatable : kLocAddress;
}

int At(const std::vector<std::string>& Addresses) {
  int32_t kind = ImageKind();
  for (auto& text : Addresses) {
    uint32_t a;
    if (!ParseAddress(text, &a)) {
      std::fprintf(stderr, "zvtool: bad address '%s'\n", text.c_str());
      return 2;
    }
    uint32_t off = 0;
    SdbSymbol* s = SdbSymbolAt(kind, a, &off);
    SdbXref* x = SdbLineAt(kind, a);
    std::string sym = s ? std::string(SdbSymbolName(s, true)) + "+0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%x", off);
      return std::string(b);
    }()
                        : "??";
    std::string line = x ? SourceText(x) + ":" + std::to_string(x->Line) : "??";
    std::printf("%08x %s %s\n", a, sym.c_str(), line.c_str());
  }
  return 0;
}

const char* SegmentType(int32_t Flags) {
  switch (Flags & 7) {
    case 1: return "code";
    case 2: return "data";
    case 7: return "const";
    default: return "none";
  }
}

int Segments() {
  std::vector<std::tuple<uint32_t, std::string, uint32_t, const char*>> rows;
  ForEachDatabase([&](SdbDatabase* db) {
    for (SdbSegment* s : db->Segments)
      for (const SdbRange& r : s->Ranges) rows.emplace_back(r.Address, s->Name, r.Size, SegmentType(s->Flags));
  });
  std::sort(rows.begin(), rows.end());
  for (auto& [a, n, sz, t] : rows) std::printf("%08x %8u %s %s\n", a, sz, t, n.c_str());
  return 0;
}

const char* AggregateKind(const SdbType* T) {
  if (T->Kind == kTypeEnum) return "enum";
  switch (T->W[2]) {
    case 2: return "union";
    case 3: return "class";
    default: return "struct";
  }
}

// The aggregate behind typedefs and qualifiers.
SdbType* Underlying(SdbDatabase* Db, SdbType* T) {
  for (int i = 0; T && i < 32; ++i) {
    if (T->Kind == kTypeTypedef)
      T = SdbTypeAt(&Db->Types, T->W[0]);
    else if (T->Kind == kTypeQualified || T->Kind == kTypeAttributed)
      T = SdbTypeAt(&Db->Types, T->W[1]);
    else
      return T;
  }
  return T;
}

int Types(const std::string& Name) {
  SdbDatabase* db = nullptr;
  SdbType* t = SdbFindTypeByName(Name.c_str(), nullptr, &db);
  t = db ? Underlying(db, t) : nullptr;
  if (!t || (t->Kind != kTypeStruct && t->Kind != kTypeEnum)) {
    std::fprintf(stderr, "zvtool: no struct, union, class or enum named '%s'\n", Name.c_str());
    return 1;
  }
  if (t->Kind == kTypeEnum) {
    std::printf("enum %s %d\n", Name.c_str(), SdbTypeSize(&db->Types, t->Index));
    for (int32_t i = 0; i < t->W[2]; ++i)
      std::printf("  %d %s\n", t->W[4 + 2 * i], SdbNameText(&db->Names, t->W[3 + 2 * i], false));
    return 0;
  }
  std::printf("%s %s %d\n", AggregateKind(t), Name.c_str(), t->W[1]);
  for (int32_t i = 0; i < t->W[3]; ++i) {
    const SdbMember& m = t->Members()[i];
    SdbType* mt = SdbTypeAt(&db->Types, m.Type);
    const char* name = SdbNameText(&db->Names, m.Name, false);
    if (mt && mt->Kind == kTypeBitField)
      std::printf("  %d %d %s bits %d@%d\n", m.Offset, SdbTypeSize(&db->Types, mt->W[2]), name, mt->W[0], mt->W[1]);
    else
      std::printf("  %d %d %s\n", m.Offset, SdbTypeSize(&db->Types, m.Type), name);
  }
  return 0;
}

// The code chunks of every module, by address.
std::vector<const SdbCode*> CodeChunks() {
  std::vector<const SdbCode*> chunks;
  ForEachDatabase([&](SdbDatabase* db) {
    for (SdbModule* m = db->FirstModule; m; m = m->NextModule)
      for (int32_t i = 0; i < m->CodeIdx.Count(); ++i) chunks.push_back(static_cast<SdbCode*>(m->CodeIdx.At(i)));
  });
  std::stable_sort(chunks.begin(), chunks.end(), [](auto* A, auto* B) { return A->Address < B->Address; });
  return chunks;
}

// Contiguous runs of code bytes, merged across chunks, by address. Bytes that two chunks
// both give are refused as the load refuses them: which of them the image holds is not
// known. False then, with the first such range in *Twice (first, end).
bool CodeRuns(std::map<uint32_t, std::vector<uint8_t>>* Runs, std::pair<uint64_t, uint64_t>* Twice) {
  std::map<uint32_t, std::vector<uint8_t>>& runs = *Runs;
  for (const SdbCode* c : CodeChunks()) {
    if (!runs.empty()) {
      auto& [start, bytes] = *runs.rbegin();
      const uint64_t end = uint64_t(start) + bytes.size();
      if (c->Address < end) {
        *Twice = {c->Address, std::min(end, uint64_t(c->Address) + c->Length)};
        return false;
      }
      if (c->Address == end) {  // adjoining
        bytes.insert(bytes.end(), c->Data, c->Data + c->Length);
        continue;
      }
    }
    runs[c->Address].assign(c->Data, c->Data + c->Length);
  }
  return true;
}

// The runs of CodeRuns, their start and length only (no bytes copied).
int Code() {
  std::vector<std::pair<uint32_t, uint64_t>> runs;
  for (const SdbCode* c : CodeChunks()) {
    if (!runs.empty() && c->Address <= runs.back().first + runs.back().second) {
      runs.back().second = std::max(runs.back().second, uint64_t(c->Address) + c->Length - runs.back().first);
      continue;
    }
    runs.emplace_back(c->Address, c->Length);
  }
  for (auto& [a, length] : runs) std::printf("%08x %8zu\n", a, size_t(length));
  return 0;
}

int Bin(const std::string& File, const std::string& Out) {
  std::map<uint32_t, std::vector<uint8_t>> runs;
  std::pair<uint64_t, uint64_t> twice;
  if (!CodeRuns(&runs, &twice)) {
    std::fprintf(stderr, "zvtool: cannot write %s: %s: the bytes at %08" PRIX64 "..%08" PRIX64 " are given twice\n",
                 Out.c_str(), File.c_str(), twice.first, twice.second - 1);
    return 1;
  }
  int err = 0;
  std::string notice;
  FILE* f = safefile::OpenFileStream(Out, &err, &notice);  // no link followed
  if (!f) {
    std::fprintf(stderr, "zvtool: cannot write %s: %s\n", Out.c_str(), safefile::FileErrorText(err).c_str());
    return 1;
  }
  if (!notice.empty()) std::fprintf(stderr, "zvtool: %s: %s.\n", Out.c_str(), notice.c_str());
  if (!runs.empty()) {
    uint32_t base = runs.begin()->first;
    uint64_t pos = base;
    for (auto& [a, bytes] : runs) {
      for (; pos < a; ++pos) std::fputc(0, f);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      pos = uint64_t(a) + bytes.size();
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

// True (and said) when Out cannot be written for the file it is made from: the file itself
// by any name, or a name the writer refuses. Asked before the file is read.
bool OutputRefused(const std::string& Out, const std::string& File) {
  const int err = jobfile::CheckJobOutput(Out, File);
  if (err) std::fprintf(stderr, "zvtool: cannot write %s: %s\n", Out.c_str(), jobfile::JobOutputErrorText(err).c_str());
  return err != 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zvtool sdb [--format=N] symbols|lines|segments|code FILE\n"
               "       zvtool sdb [--format=N] at FILE ADDR...\n"
               "       zvtool sdb [--format=N] types FILE NAME\n"
               "       zvtool sdb [--format=N] bin FILE OUT\n");
  return 2;
}

int SdbMain(const std::vector<std::string>& ArgsIn) {
  std::vector<std::string> args;
  int32_t format = kFmtAuto;
  for (auto& a : ArgsIn) {
    if (a.rfind("--format=", 0) == 0) {
      char* end = nullptr;
      long v = std::strtol(a.c_str() + 9, &end, 10);
      if (*end || v < 0 || v > 11) return Usage();
      format = int32_t(v);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2) return Usage();
  const std::string& cmd = args[0];
  const std::string& file = args[1];
  int rc;
  if (cmd == "symbols" && args.size() == 2)
    rc = Load(file, format) ? Symbols() : 1;
  else if (cmd == "lines" && args.size() == 2)
    rc = Load(file, format) ? Lines() : 1;
  else if (cmd == "segments" && args.size() == 2)
    rc = Load(file, format) ? Segments() : 1;
  else if (cmd == "code" && args.size() == 2)
    rc = Load(file, format) ? Code() : 1;
  else if (cmd == "at" && args.size() >= 3)
    rc = Load(file, format) ? At({args.begin() + 2, args.end()}) : 1;
  else if (cmd == "types" && args.size() == 3)
    rc = Load(file, format) ? Types(args[2]) : 1;
  else if (cmd == "bin" && args.size() == 3)
    rc = OutputRefused(args[2], file) || !Load(file, format) ? 1 : Bin(file, args[2]);
  else
    return Usage();
  // The program ends right after: its end gives the database's memory back at once.
  SdbSetReleaseAtTerminate(false);
  SdbTerminate();
  return rc;
}

ZvToolRegistrar g_SdbCommand({"sdb", "sdb [--format=N] symbols|lines|at|segments|types|code|bin FILE ...", &SdbMain});
}  // namespace
