/*
 * Turns the text of an older project file into sections and keys, then copies selected values into
 * the global ZvConfig record and, through ConfigHooks, into the watch and memory-map tables.
 * Parsing comes first and leaves its result in Sections, which the record and string getters
 * search; before a parse, or after ForgetOldIni, they find nothing. Binary values are hexadecimal
 * digits closed by a sum byte, while texts are converted to UTF-8 before they are stored. The
 * import changes nothing until the main configuration record has passed its sum check.
 */
#include "ZvOldIni.h"

#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SafeFile.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvHelpers.h"
#include "ZvPrint.h"

namespace {
constexpr char kOldFile[] = "Zorvan.ini";
constexpr size_t kMaxErrorLines = 5;

// Set only after a successful read or by UseOldIniText, so a failed read can be tried again.
bool Parsed = false;
std::vector<OldIniSection> Sections;

// One-based: counts the line feeds before Pos, so an item on the first line gives 1.
size_t LineOf(const uint8_t* Text, size_t Pos) {
  return size_t(std::count(Text, Text + Pos, '\n')) + 1;
}

// Keeps a message on one short line: at most 32 bytes are shown, and control or non-ASCII bytes
// become '?'.
std::string Excerpt(const uint8_t* Text, size_t Begin, size_t End) {
  std::string s(reinterpret_cast<const char*>(Text) + Begin, std::min(End - Begin, size_t(32)));
  for (char& c : s)
    if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) c = '?';
  return s + (End - Begin > 32 ? "..." : "");
}

// The result points into Sections, so it is valid only until the next UseOldIniText or
// ForgetOldIni.
const OldIniKey* FindKey(const char* Section, const char* Key) {
  for (const OldIniSection& section : Sections) {
    if (section.Name != Section) continue;
    // Only the first section of a name counts, and within it the first key of a name.
    if (!section.Valid) return nullptr;
    for (const OldIniKey& key : section.Keys)
      if (key.Name == Key) return &key;
    return nullptr;
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not a digit of this format
}

// The old product wrote its texts in the Windows code page. Text that is valid UTF-8 is
// kept; anything else is taken as Latin-1 and converted, so Zv4 holds UTF-8 throughout.
std::string OldTextToUtf8(const char* Text) {
  QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
  QTextCodec::ConverterState state;
  QString s = utf8->toUnicode(Text, int(std::strlen(Text)), &state);
  if (state.invalidChars == 0) return Text;
  return QString::fromLatin1(Text).toUtf8().toStdString();
}

// Copies an imported text into a character field; false when it does not fit.
bool CopyText(const char* What, const std::string& Text, char* Field, size_t Capacity) {
  // Equal sizes are refused too, because the terminating NUL needs one byte: a 260-byte field
  // takes at most 259.
  if (Text.size() >= Capacity) {
    ZvPrint("%s: %s \"%s\" is too long (%zu bytes, at most %zu); not imported.\n", kOldFile,
            What, Text.c_str(), Text.size(), Capacity - 1);
    return false;
  }
  std::memcpy(Field, Text.c_str(), Text.size() + 1);
  return true;
}

// The top byte is cast before its shift, since a value of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t Le32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }
}  // namespace

// Walks the text once by position. Each turn skips a separator, opens a section or takes one key
// with its value, and each moves pos forward, so the loop ends on malformed text too.
std::vector<OldIniSection> ParseOldIni(const uint8_t* Text, size_t Size,
                                       std::vector<std::string>* Errors) {
  std::vector<OldIniSection> out;
  auto refuse = [&](size_t Pos, const char* What, size_t Begin, size_t End, size_t Max) {
    char line[200];
    std::snprintf(line, sizeof line, "%s: line %zu: %s \"%s\" is longer than %zu characters; ignored.\n",
                  kOldFile, LineOf(Text, Pos), What, Excerpt(Text, Begin, End).c_str(), Max);
    Errors->push_back(line);
  };
  // Gives Size when the byte is not found, so callers can use the result as an end position
  // without a special case.
  auto find = [&](size_t From, uint8_t C) {
    const void* p = From < Size ? std::memchr(Text + From, C, Size - From) : nullptr;
    return p ? size_t(static_cast<const uint8_t*>(p) - Text) : Size;
  };
  size_t pos = 0;
  while (pos < Size) {
    uint8_t c = Text[pos];
    // A section leaves pos on its ']' and a key leaves it on the line end; both are skipped here.
    if (c == '\r' || c == '\n' || c == ' ' || c == ']') {
      ++pos;
      continue;
    }
    if (c == '[') {
      size_t begin = pos + 1, end = find(begin, ']');
      OldIniSection section{{}, true, {}};
      if (end - begin > kOldIniSectionChars) {
        refuse(pos, "section name", begin, end, kOldIniSectionChars);
        // The section is still added, so that the keys after it are dropped with it instead of
        // joining the section before.
        section.Valid = false;
      } else {
        section.Name.assign(reinterpret_cast<const char*>(Text) + begin, end - begin);
      }
      out.push_back(std::move(section));
      pos = end;
      continue;
    }
    // Text ahead of the first '[' belongs to no section and is passed over byte by byte.
    if (out.empty()) {
      ++pos;
      continue;
    }
    size_t nameEnd = find(pos, '=');
    // Without a '=' nameEnd is Size; the clamp keeps valueBegin inside the text and the value
    // empty.
    size_t valueBegin = std::min(nameEnd + 1, Size), valueEnd = valueBegin;
    // A value ends at a line end (carriage return and line feed, or a line feed alone).
    valueEnd = find(valueBegin, '\n');
    if (valueEnd > valueBegin && valueEnd < Size && Text[valueEnd - 1] == '\r') --valueEnd;
    if (nameEnd - pos > kOldIniKeyChars) {
      refuse(pos, "key name", pos, nameEnd, kOldIniKeyChars);
    } else if (valueEnd - valueBegin > kOldIniValueChars) {
      refuse(pos, "value", valueBegin, valueEnd, kOldIniValueChars);
    } else if (out.back().Valid) {
      out.back().Keys.push_back(
          {std::string(reinterpret_cast<const char*>(Text) + pos, nameEnd - pos),
           std::string(reinterpret_cast<const char*>(Text) + valueBegin, valueEnd - valueBegin)});
    }
    pos = std::max(valueEnd, nameEnd);
  }
  return out;
}

void UseOldIniText(const uint8_t* Text, size_t Size) {
  std::vector<std::string> errors;
  Sections = ParseOldIni(Text, Size, &errors);
  Parsed = true;
  // Printed through "%s" because the line quotes file text, which may hold percent signs.
  for (size_t i = 0; i < errors.size() && i < kMaxErrorLines; ++i) ZvPrint("%s", errors[i].c_str());
  if (errors.size() > kMaxErrorLines)
    ZvPrint("%s: %zu more items ignored.\n", kOldFile, errors.size() - kMaxErrorLines);
}

namespace {
// ReadOldIni with an errno value for the file helper's reasons.
int ReadOldIniFile(const char* FileName) {
  // Once a text is parsed, the file name no longer matters: the call succeeds without reading.
  if (Parsed) return 0;
  // A plain file (a link is not followed) of a project file's size at most.
  std::string text;
  const int err = safefile::ReadFile(FileName, kMaxOldIniSize, &text);
  if (!err) UseOldIniText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return err;
}
}  // namespace

uint32_t ReadOldIni(const char* FileName) {
  const int err = ReadOldIniFile(FileName);
  return err ? safefile::Win32FromFileError(err) : 0;
}

void ForgetOldIni() {
  Sections.clear();
  Parsed = false;
}

// Decodes Count bytes and compares the next pair with their sum modulo 256. With Count 2, "01FF00"
// passes: 0x01 + 0xFF = 0x100, which leaves 00. Digits after the sum are ignored. Buffer may
// already be filled, wholly or in part, when 0 is returned. The longest accepted value, 258
// characters, holds 128 bytes and the sum.
int GetOldIniRecord(const char* Section, const char* Key, uint8_t* Buffer, uint32_t Count) {
  const OldIniKey* key = FindKey(Section, Key);
  if (!key) return 0;
  const std::string& v = key->Value;
  uint8_t sum = 0;
  for (uint32_t i = 0; i <= Count; ++i) {
    if (v.size() < 2 * size_t(i) + 2) return 0;  // too short for its record
    int hi = HexDigit(v[2 * i]), lo = HexDigit(v[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    uint8_t byte = uint8_t(hi << 4 | lo);
    if (i == Count) return byte == sum ? 1 : 0;
    Buffer[i] = byte;
    sum = uint8_t(sum + byte);
  }
  return 0;
}

int GetOldIniString(const char* Section, const char* Key, char* Buffer, uint32_t Capacity) {
  if (Capacity == 0) return 0;
  Buffer[0] = 0;
  const OldIniKey* key = FindKey(Section, Key);
  if (!key) return 0;
  size_t n = std::min(key->Value.size(), size_t(Capacity - 1));
  std::memcpy(Buffer, key->Value.data(), n);
  Buffer[n] = 0;
  return 1;
}

// Option matters only for old type 11. Old types 4 and 8 both become 6, and a type not listed
// gives 0, which the import skips.
uint32_t ConvertOldMapType(uint32_t OldType, uint32_t Option) {
  switch (OldType) {
    case 1: return 4;
    case 2: return 3;
    case 4:
    case 8: return 6;
    case 5: return 7;
    case 7: return 5;
    case 9: return 1;
    case 10: return 2;
    case 11: return Option == 0 ? 11 : 10;
    case 12:
    case 13:
    case 14: return OldType;
    case 15: return 8;
    case 16: return 9;
    default: return 0;
  }
}

void ImportOldIni() {
  if (const int err = ReadOldIniFile(kOldFile)) {
    ZvPrint("Cannot open %s: %s; nothing imported.\n", kOldFile, safefile::FailureText(err).c_str());
    return;
  }
  uint8_t v6[64];
  // Checked before the first assignment, so a missing or damaged record leaves ZvConfig and
  // ConfigImported as they were.
  if (!GetOldIniRecord("Configuration", "V6", v6, sizeof v6)) {
    ZvPrint("%s holds no valid configuration record; nothing imported.\n", kOldFile);
    return;
  }
  ZvConfigRecord& c = ZvConfig;
  c.Cpu = Le32(v6 + 0);
  c.Endian = v6[4] ? 1 : 0;
  c.Box = Le32(v6 + 16);
  c.MaxAddress = Le32(v6 + 40);
  c.DebugModule = Le32(v6 + 44);
  c.SdiSyncFlags = v6[52];
  c.PluvoSerial = Le32(v6 + 56);

  uint8_t setup[8];
  // Optional: without a valid record the poll interval keeps its present value.
  if (GetOldIniRecord("Configuration", "Setup", setup, sizeof setup)) c.PollInterval = setup[4];

  char key[32];
  for (uint32_t n = 0; n < uint32_t(kLoadSetCount); ++n) {
    char name[260];
    std::snprintf(key, sizeof key, "FS0fn%u", n);
    // The first missing number ends the list, so entries after a gap are not imported.
    if (!GetOldIniString("LoadSets", key, name, sizeof name)) break;
    LoadSet& set = c.Files[n];
    // Conversion can lengthen a name: each Latin-1 byte from 0x80 up becomes two, so 200 bytes
    // with 100 such bytes need 300 and are refused. An empty name marks the entry free.
    if (!CopyText("load file", OldTextToUtf8(name), set.Name, sizeof set.Name)) set.Name[0] = 0;
    std::snprintf(key, sizeof key, "FS0fl%u", n);
    // Starts from the present low byte, which stays when the key is absent or its first two
    // characters are no hexadecimal digits.
    uint8_t flags = uint8_t(set.Flags);
    GetOldIniRecord("LoadSets", key, &flags, 1);  // the byte counts whatever its sum says
    set.Flags = (set.Flags & ~0xFFu) | flags;
  }

  // Numbers and accepted watches are counted apart, so a text refused for its length does not use
  // up one of the places.
  for (uint32_t n = 0, added = 0; added < uint32_t(kMaxWatches); ++n) {
    char text[256];
    std::snprintf(key, sizeof key, "W%02u", n);
    if (!GetOldIniString("Status", key, text, sizeof text) || !text[0]) break;
    char field[256];
    if (!CopyText("watch", OldTextToUtf8(text), field, sizeof field)) continue;
    if (!ConfigHooks.AppendWatch(field)) break;
    ++added;
  }

  for (uint32_t n = 0;; ++n) {
    uint8_t area[16];
    std::snprintf(key, sizeof key, "AN%02u", n);
    // Record layout: start at 0, end at 4, old type at 8, option at 12 and location kind at 15.
    // The first absent or damaged record ends the list.
    if (!GetOldIniRecord("MemoryMap", key, area, sizeof area)) break;
    uint32_t type = ConvertOldMapType(Le32(area + 8), uint32_t(area[12] | area[13] << 8));
    if (!type) continue;
    // A kind of 0 is taken as 1, the plain address.
    uint32_t kind = area[15] ? area[15] : 1;
    LocationPair start{kind, Le32(area + 0)}, end{kind, Le32(area + 4)}, param{0, 0};
    if (!ConfigHooks.MapCreateEx(type, &start, &end, &param)) {
      // An empty reason means that the type builds no area; such an entry is dropped without a
      // message.
      const std::string why = ConfigHooks.MapRefusal ? ConfigHooks.MapRefusal() : std::string();
      if (!why.empty()) ZvPrint("%s: memory map %s: %s; not imported.\n", kOldFile, key, why.c_str());
    }
  }

  ConfigImported = true;
}
