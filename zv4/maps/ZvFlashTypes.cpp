/*
 * Identifies, erases and programs the flash behind map areas through one shared record, Flash,
 * whose function pointers lead either to JEDEC command sequences written from the host or to the
 * flash monitor. FlashDriverSelect fills the pointers, then FlashDetect identifies the device,
 * sets its geometry and empties the erased-unit bits; FlashEraseRange needs both to have run.
 * Geometry comes from the device's own answer when it tells a size, otherwise from the table
 * parsed out of FlashTypes.txt. The identify and erase commands walk MapRegistry, one area at a
 * time, while ZvGenFlashMap keeps the same record filled from the open to the end of a load. A
 * running monitor has to be stopped before ClearDriver, which forgets that there was one.
 */
#include "ZvFlashTypes.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Clock.h"
#include "CpuHooks.h"
#include "FileMap.h"
#include "ProbeBinding.h"
#include "Process.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "Win32Error.h"
#include "ZvErase.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

// FindFlashType returns pointers into this vector and Flash.Type keeps one, so it must not be
// reloaded or cleared while a driver is selected.
std::vector<FlashType> FlashTypes;
std::string FlashTypesPath;
// Shared by all areas: selecting a driver for one area wipes what was known of the area before it,
// the erased-unit bits included.
FlashDriver Flash;

namespace {
// Stands for "no usable device": its TotalSize of 0 makes FlashDetect stop before it sets any
// geometry.
FlashType UnknownType{"Unknown", 0, 0, 0, 0, 0, 0, 0, 0};
// Filled anew by FindFlashType for a device that tells its own size, so a pointer to it describes
// only the device looked up last.
FlashType CfiType{"CFI", 0, 0, 0, 0, 0, 0, 0, kFlashTypeSectorErase};

// Indexed by map type and filled by SetFlashCommandHandlers; a null entry makes the commands print
// that the type is not available.
FlashAreaCommand IdentifyCommands[MapTypeCount] = {};
// When the erase walk last told how far it got.
uint32_t LastEraseReport = 0;
FlashAreaErase EraseCommands[MapTypeCount] = {};

// Keeps windows repainting during long erases. User input stays queued, so a click cannot start a
// second command in the middle of one that is using Flash. Without an application object it does
// nothing.
void LetEventsRun() {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Zero is excluded explicitly, because the bit test alone would accept it.
bool IsPowerOfTwo(uint32_t V) { return V && !(V & (V - 1)); }

// An area's bytes: 2^32 for one over the whole 4 GiB.
uint64_t AreaBytes(const ZvMap* Area) { return uint64_t(Area->End.Address) - Area->Start.Address + 1; }

}  // namespace

std::string FlashLocationText(const TargetAddress& A) {
  char text[40];
  const SdbLocation loc(A.Space, A.Address);
  SdbFormatLocation(text, &loc, true);
  return text;
}

namespace {
// Leaves Type pointing at UnknownType instead of null, so code that reads Type->Flags or
// Type->Name needs no null check. The report time is set to now, which keeps the first progress
// line of an erase at least 500 ms away.
void ClearDriver() {
  Flash.Open = false;
  Flash.Monitor = false;
  Flash.Init = nullptr;
  Flash.Identify = nullptr;
  Flash.ChipErase = nullptr;
  Flash.SectorErase = nullptr;
  Flash.Write = nullptr;
  Flash.Space = 0;
  Flash.Base = 0;
  Flash.Size = Flash.MinSector = Flash.MaxSector = 0;
  Flash.Cmd1 = Flash.Cmd2 = Flash.StatusAddress = Flash.IdAddress = 0;
  Flash.Mode = 0;
  Flash.EraseOpcode = 0;
  Flash.Type = &UnknownType;
  Flash.Erased.clear();
  Flash.AllErased = false;
  LastEraseReport = zvclock::TickCountMs();
}

// ---- the host JEDEC variant --------------------------------------------------------------

void CommandByte(uint32_t Address, uint8_t Value) {
  WriteTargetMemoryRaw(Flash.Space, Address, &Value, 1);
}
// The two-write prefix a JEDEC flash wants in front of a command code. Cmd1 and Cmd2 must have
// been set by HostInit.
void Unlock() {
  CommandByte(Flash.Cmd1, 0xAA);
  CommandByte(Flash.Cmd2, 0x55);
}
// The byte or half-word at Address; false when it could not be read (no status bit and no
// identification is taken from the fill).
[[nodiscard]] bool ReadByte(uint32_t Address, uint8_t* Value) {
  return ReadTargetMemoryRaw(Flash.Space, Address, Value, 1);
}
[[nodiscard]] bool ReadHalf(uint32_t Address, uint16_t* Value) {
  uint8_t b[2] = {kUnreadableFill, kUnreadableFill};
  // After a failed read the value is still built from the buffer, so callers have to look at the
  // result before they use it.
  const bool read = ReadTargetMemoryRaw(Flash.Space, Address, b, 2);
  *Value = GetTargetU16(b);
  return read;
}

// Polls the byte at Address until it reads with bit 7 set; false after TimeoutMs.
bool PollReady(uint32_t Address, uint32_t TimeoutMs) {
  // The elapsed time is an unsigned difference, so it survives the wrap of the tick counter: a
  // start of 0xFFFFFFF0 and a tick of 0x10 give 32 ms.
  const uint32_t start = zvclock::TickCountMs();
  for (;;) {
    uint8_t status = 0;
    // While an erase runs the device answers with bit 7 clear, and an erased byte reads 0xFF,
    // which has it set. A failed read counts as not ready, so a dead link ends in the time-out.
    if (ReadByte(Address, &status) && (status & 0x80)) return true;
    if (zvclock::TickCountMs() - start >= TimeoutMs) return false;
  }
}

// Only computes and stores; nothing is sent to the target. That is why FlashDetect can call it
// twice, first without an erase opcode and then with the identified one.
bool HostInit(int32_t Space, uint32_t Base, uint8_t Mode, uint8_t EraseOpcode) {
  Flash.Space = Space;
  // The JEDEC unlock addresses 0x5555 and 0x2AAA count 16-bit words, so as byte offsets they
  // double to 0xAAAA and 0x5554. With Base 0xF00000, Cmd1 becomes 0xF0AAAA and Cmd2 0xF05554.
  Flash.Cmd1 = Base + 0xAAAA;
  Flash.Cmd2 = Base + 0x5554;
  Flash.StatusAddress = Base;
  // The device code is the second 16-bit word, hence two bytes behind the manufacturer code.
  Flash.IdAddress = Base + 2;
  Flash.Mode = Mode;
  Flash.EraseOpcode = EraseOpcode;
  return true;
}

// The query table is read as 128 16-bit words (one CFI byte in each low byte): the
// identification words 0x00 to 0x2C and the erase-region entries behind them.
constexpr uint32_t kCfiWords = 128;
constexpr uint32_t kCfiRegionBase = 0x2D;
// (128 - 45) / 4 gives 20 entries. The last one takes words 121 to 124, so a reader that keeps to
// this bound stays inside the 128 words.
constexpr uint32_t kCfiMaxRegions = (kCfiWords - kCfiRegionBase) / 4;

// Reads the manufacturer and device codes first, then the CFI query table. It still returns true
// when no CFI table answers: TotalSize then stays 0 and FindFlashType goes to the table instead.
// The caller must pass a zeroed Identity, as the sector limits are compared with what it already
// holds.
bool HostIdentify(FlashIdentity* Identity, uint8_t* Extra, uint32_t* ExtraLength) {
  const uint32_t base = Flash.StatusAddress;
  Unlock();
  CommandByte(Flash.Cmd1, 0x90);
  const bool idRead = ReadHalf(base, &Identity->Maker) && ReadHalf(Flash.IdAddress, &Identity->Device);
  // The reset to normal reading comes before the check of idRead, so a failed read does not leave
  // the device in identification mode.
  Unlock();
  CommandByte(Flash.Cmd1, 0xF0);
  if (!idRead) return false;  // no device is named from words that were not read

  Unlock();
  CommandByte(Flash.Cmd1, 0x98);
  uint8_t query[kCfiWords * 2];
  // Extra gets this buffer even when the query could not be read, so it must hold defined bytes;
  // 0xFF cannot pass for the letters QRY.
  std::memset(query, 0xFF, sizeof query);
  const bool queryRead = ReadTargetMemoryRaw(Flash.Space, base, query, sizeof query);
  // Takes the low byte of word n alone, as CFI defines one byte per word whatever the upper half
  // of the bus returns.
  auto w = [&](uint32_t n) -> uint32_t { return query[2 * n]; };
  if (queryRead && w(0x10) == 'Q' && w(0x11) == 'R' && w(0x12) == 'Y') {
    Identity->CommandSet = uint16_t(w(0x14) << 8 | w(0x13));
    // A device of 2^32 bytes or more is no device this bus can reach.
    const uint32_t shift = w(0x27);
    // The size is stored as a power of two: 0x15 gives 1 << 21, or 0x200000 bytes. An exponent of
    // 32 or more would be an undefined shift and is taken as no size told.
    Identity->TotalSize = shift < 32 ? 1u << shift : 0;
    const uint32_t regions = w(0x2C) < kCfiMaxRegions ? w(0x2C) : kCfiMaxRegions;
    // Entries are read only until they cover the device, so bytes behind the real regions cannot
    // distort the sector limits. The sum has 64 bits because 65536 blocks of a large size exceed
    // 32.
    uint64_t covered = 0;
    for (uint32_t i = 0; i < regions && Identity->TotalSize && covered < Identity->TotalSize;
         ++i) {
      const uint32_t n = kCfiRegionBase + 4 * i;
      // The block count is stored less one and the size in units of 256 bytes. The bytes 07 00 20
      // 00 mean 8 blocks of 0x2000 bytes, and 1E 00 00 01 mean 31 blocks of 0x10000.
      const uint32_t blocks = (w(n + 1) << 8 | w(n)) + 1;
      const uint32_t size = (w(n + 3) << 8 | w(n + 2)) * 256;
      // A size of 0 could otherwise end up as MinSector, which FlashDetect refuses.
      if (!size) continue;
      if (!Identity->MinSector || size < Identity->MinSector) Identity->MinSector = size;
      if (size > Identity->MaxSector) Identity->MaxSector = size;
      covered += uint64_t(blocks) * size;
    }
  }
  if (Extra && ExtraLength) {
    // ExtraLength carries the wanted length in and the copied length out, at most the 256 bytes of
    // the query.
    const uint32_t n = *ExtraLength < sizeof query ? *ExtraLength : uint32_t(sizeof query);
    std::memcpy(Extra, query, n);
    *ExtraLength = n;
  }
  // Leaves query mode; until then reads of the flash return table bytes instead of its contents.
  Unlock();
  CommandByte(Flash.Cmd1, 0xF0);
  return true;
}

bool HostChipErase() {
  Unlock();
  CommandByte(Flash.Cmd1, 0x80);
  Unlock();
  CommandByte(Flash.Cmd1, 0x10);
  // Any address would do for a whole-device erase; the base is polled because its byte turns to
  // 0xFF with the rest.
  if (PollReady(Flash.StatusAddress, kJedecChipEraseTimeoutMs)) return true;
  ZvPrint("Chip erase timeout.\n");
  return false;
}

// Space and size are ignored: the command goes out in Flash.Space and erases the one sector that
// holds Address. Polling happens at that same address, since only the sector being erased shows
// the status.
bool HostSectorErase(int32_t, uint32_t Address, uint32_t, uint32_t) {
  Unlock();
  CommandByte(Flash.Cmd1, 0x80);
  Unlock();
  CommandByte(Address, Flash.EraseOpcode);
  if (PollReady(Address, kJedecSectorEraseTimeoutMs)) return true;
  ZvPrint("Sector %X erase timeout.\n", Address);
  return false;
}

// Programs one bus unit of Length (1, 2 or 4) bytes at Address and waits until it reads
// back as programmed.
bool ProgramUnit(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  // The unlock and the 0xA0 code cover a single write, so the sequence is repeated for every unit.
  Unlock();
  CommandByte(Flash.Cmd1, 0xA0);
  WriteTargetMemoryRaw(Flash.Space, Address, Data, Length);
  const uint32_t start = zvclock::TickCountMs();
  uint8_t back[4];
  for (;;) {
    // Refilled on each pass so that bytes of an earlier read cannot take part in the comparison.
    std::memset(back, kUnreadableFill, sizeof back);
    // Programming can turn a 1 bit into 0 but not back. A unit that was not erased beforehand may
    // therefore never match and then ends in the time-out.
    if (ReadTargetMemoryRaw(Flash.Space, Address, back, Length) && std::memcmp(back, Data, Length) == 0)
      return true;
    if (zvclock::TickCountMs() - start >= kJedecProgramTimeoutMs) {
      ZvPrint("Flash program timeout at %X.\n", Address);
      return false;
    }
  }
}

// Erased flash already reads as 0xFF, so a unit of nothing else needs no programming cycle.
bool AllOnes(const uint8_t* Data, uint32_t Length) {
  for (uint32_t i = 0; i < Length; ++i)
    if (Data[i] != 0xFF) return false;
  return true;
}

// Programs Data in pieces that fit the bus and the alignment, skipping what is all 0xFF. A failure
// returns at once and leaves the units before it programmed. The range must have been erased
// first.
bool HostWrite(int32_t, uint32_t Address, const uint8_t* Data, uint32_t Length,
               uint32_t Flags) {
  // Compressed data has to be unpacked on the target, which only a monitor can do; it is refused
  // before anything is written.
  if (Flags & MapWriteCompressed) return false;
  // Mode is the bus width in bytes, with 2 for any value other than 1 and 4. FlashDetect passes 2.
  const int width = Flash.Mode == 4 ? 4 : Flash.Mode == 1 ? 1 : 2;
  while (Length) {
    AccessSplit piece;
    // One pass handles one kind of access: bytes, else words, else half-words. Address and Length
    // advance only by what was handled, so the remainder is split again in the next pass.
    SplitAlignedAccess(&piece, Address, Length, width);
    if (piece.Bytes) {
      // A lone byte on a wider bus: program its aligned half word with 0xFF beside it,
      // which leaves the neighbour as it is.
      for (uint32_t i = 0; i < piece.Bytes; ++i) {
        if (Data[i] != 0xFF) {
          const uint32_t a = Address + i;
          if (width == 1) {
            if (!ProgramUnit(a, Data + i, 1)) return false;
          } else {
            // For byte 0x5A at address 0x1001 the unit is FF 5A, programmed at 0x1000. The 0xFF
            // clears no bits, so the byte at 0x1000 keeps its value.
            uint8_t unit[2] = {0xFF, 0xFF};
            unit[a & 1] = Data[i];
            if (!ProgramUnit(a & ~1u, unit, 2)) return false;
          }
        }
      }
      Address += piece.Bytes;
      Data += piece.Bytes;
      Length -= piece.Bytes;
      continue;
    }
    const uint32_t unit = piece.Words ? 4 : 2;
    const uint32_t count = piece.Words ? piece.Words : piece.Halfwords;
    for (uint32_t i = 0; i < count; ++i) {
      if (!AllOnes(Data, unit) && !ProgramUnit(Address, Data, unit)) return false;
      Address += unit;
      Data += unit;
      Length -= unit;
    }
  }
  return true;
}

// ---- the monitor variant -------------------------------------------------------------

bool MonInit(int32_t Space, uint32_t Base, uint8_t Mode, uint8_t EraseOpcode) {
  // The erase opcode travels as the Option argument of the monitor's configure command.
  return ZvMonConfigure(Space, Base, Mode, EraseOpcode);
}

// ---- the erased-unit bits ------------------------------------------------------------

uint32_t UnitCount() {
  // A device that erases only as a whole counts as one unit.
  if (!Flash.Type || !(Flash.Type->Flags & kFlashTypeSectorErase) || !Flash.MinSector) return 1;
  // Rounds up so that a last partial unit is counted, in 64 bits so that a size close to 4 GiB
  // does not wrap. A 0x200000 byte device with 0x1000 byte sectors has 512 units.
  return uint32_t((uint64_t(Flash.Size) + Flash.MinSector - 1) / Flash.MinSector);
}
bool UnitMarked(uint32_t Unit) {
  if (Flash.AllErased) return true;
  // Unit 37 is bit 5 of word 1. A unit beyond the bits counts as not erased, so at worst it is
  // erased again.
  return Unit / 32 < Flash.Erased.size() && (Flash.Erased[Unit / 32] >> (Unit % 32) & 1);
}
void MarkUnit(uint32_t Unit) {
  if (Unit / 32 < Flash.Erased.size()) Flash.Erased[Unit / 32] |= 1u << (Unit % 32);
}
// Used for devices that erase only whole, where any mark means the entire device is already blank.
bool AnyMarked() {
  if (Flash.AllErased) return true;
  for (uint32_t w : Flash.Erased)
    if (w) return true;
  return false;
}

// ---- "FlashTypes.txt" ----------------------------------------------------------------

constexpr size_t kMaxFieldChars = 99;

// Value is left untouched when C is no hexadecimal digit.
bool HexDigit(char C, uint32_t* Value) {
  if (C >= '0' && C <= '9') *Value = uint32_t(C - '0');
  else if (C >= 'a' && C <= 'f') *Value = uint32_t(C - 'a' + 10);
  else if (C >= 'A' && C <= 'F') *Value = uint32_t(C - 'A' + 10);
  else return false;
  return true;
}

// The six numeric fields of a device line: their names and the bits each holds.
constexpr struct {
  // The rows are indexed by field number, so their order must match both the columns of the file
  // and the assignments from values[] in ParseFlashTypes.
  const char* Name;
  uint32_t Max;
} kFields[6] = {{"Maker", 0xFFFF},          {"Device", 0xFFFF},         {"Total size", 0xFFFFFFFF},
                {"Min sector", 0xFFFFFFFF}, {"Max sector", 0xFFFFFFFF}, {"Flags", 0xFFFFFFFF}};

// A field's text as a line shows it: without the blanks around it, at most 40 characters,
// what is no printable character as "?".
std::string Shown(std::string_view Text) {
  const size_t first = Text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  Text = Text.substr(first, Text.find_last_not_of(" \t") - first + 1);
  std::string shown(Text.substr(0, 40));
  // The cast keeps bytes from 0x80 up out of the test, so UTF-8 text passes through unchanged.
  for (char& c : shown)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
  // Text is already trimmed here, so trailing blanks alone do not bring the dots.
  return Text.size() > 40 ? shown + "..." : shown;
}

// One hexadecimal field: its digits, with blanks anywhere and a "0x" in front. Returns why
// it is no number of the field ("is empty" for a field without a digit), or "".
std::string HexField(std::string_view Text, uint32_t Max, uint32_t* Value) {
  // Value is written only on success. "12 34" gives 0x1234 and "0x20" gives 0x20, while "10000"
  // against a Max of 0xFFFF is reported as not fitting in 16 bits.
  uint64_t v = 0;
  bool anyDigit = false, onlyZero = true, prefixed = false, tooLarge = false;
  for (const char c : Text) {
    uint32_t digit;
    if (c == ' ' || c == '\t') continue;
    if (HexDigit(c, &digit)) {
      onlyZero = onlyZero && !digit;
      anyDigit = true;
      // Shifting stops once the number is too large, since further digits could push the high bits
      // out and make it look small again. The scan itself goes on, so a wrong character further
      // along is still the reason reported.
      if (!tooLarge) v = v << 4 | digit;
      if (v > Max) tooLarge = true;
      continue;
    }
    // The x of a 0x prefix: only right after a lone leading 0.
    if ((c == 'x' || c == 'X') && anyDigit && onlyZero && v == 0 && !prefixed) {
      prefixed = true;
      continue;
    }
    return "\"" + Shown(Text) + "\" is not a hexadecimal number";
  }
  // A field left empty says no number: a device of no size and no codes is no device.
  if (!anyDigit) return "is empty";
  if (tooLarge) return "\"" + Shown(Text) + "\" does not fit in " + std::to_string(Max == 0xFFFF ? 16 : 32) + " bits";
  *Value = uint32_t(v);
  return {};
}
}  // namespace

// Appends to Out without clearing it. Text needs no terminating NUL, as each search is bounded by
// Length. Refused may be null, in which case bad lines are dropped silently.
void ParseFlashTypes(const char* Text, size_t Length, std::vector<FlashType>* Out,
                     std::vector<std::string>* Refused) {
  size_t i = 0, number = 0;
  while (i < Length) {
    // One line: up to its line feed; carriage returns in front of it are skipped, one
    // after its text ends it.
    const char* end = static_cast<const char*>(std::memchr(Text + i, '\n', Length - i));
    const size_t next = end ? size_t(end - Text) + 1 : Length;
    std::string_view line(Text + i, (end ? size_t(end - Text) : Length) - i);
    i = next;
    // Counts blank and comment lines too, so the number in a message is the one an editor shows.
    ++number;
    while (!line.empty() && line[0] == '\r') line.remove_prefix(1);
    line = line.substr(0, line.find('\r'));
    if (line.empty() || line[0] != '"') continue;  // an empty line or a comment
    std::string name;
    // Captures the name by reference, so a message shows as much of it as had been read when the
    // line was refused.
    auto refuse = [&](const std::string& Why) {
      if (Refused)
        Refused->push_back("line " + std::to_string(number) + ": device \"" + Shown(name) + "\": " + Why +
                           "; the line is ignored.");
    };
    // The name, up to the closing quote.
    size_t at = 1;
    while (at < line.size() && line[at] != '"' && line[at] != ',' && line[at] != ';') {
      // Characters beyond the limit are dropped but do not refuse the line; the copy into the
      // entry may shorten the name further.
      if (name.size() < kMaxFieldChars) name.push_back(line[at]);
      ++at;
    }
    // Must come before the next test, which would otherwise index past the end of the line.
    if (at == line.size()) {
      refuse("its name is not closed by a quote");
      continue;
    }
    if (line[at] != '"') {
      refuse(std::string("its name holds a \"") + line[at] + "\"");
      continue;
    }
    // Up to the comma that starts the numbers.
    at = line.find_first_of(",;", at + 1);
    // A semicolon starts a comment, so one found before the first comma hides any numbers behind
    // it.
    if (at == std::string_view::npos || line[at] != ',') {
      refuse("no numbers follow its name");
      continue;
    }
    // The six fields, each ended by a comma; what follows the sixth is not read.
    std::string_view fields[6];
    int field = 0;
    // A field counts only once its comma is seen, the sixth included. For a line ending in
    // ,BF,2780 the loop stops with field at 1, and the message names Device as the field without a
    // comma.
    for (size_t from = ++at; field < 6; ++at) {
      if (at == line.size() || line[at] == ';') break;
      if (line[at] == ',') {
        fields[field++] = line.substr(from, at - from);
        from = at + 1;
      }
    }
    if (field < 6) {
      refuse(std::string("its ") + kFields[field].Name + " is not ended by a comma");
      continue;
    }
    uint32_t values[6] = {};
    std::string why;
    for (int f = 0; f < 6 && why.empty(); ++f)
      if (std::string wrong = HexField(fields[f], kFields[f].Max, &values[f]); !wrong.empty())
        why = std::string("its ") + kFields[f].Name + " " + wrong;
    if (!why.empty()) {
      refuse(why);
      continue;
    }
    FlashType t{};
    std::snprintf(t.Name, sizeof t.Name, "%s", name.c_str());
    t.Maker = uint16_t(values[0]);
    t.Device = uint16_t(values[1]);
    t.TotalSize = values[2];
    t.MinSector = values[3];
    t.MaxSector = values[4];
    t.Flags = values[5];
    Out->push_back(t);
  }
}

// Puts the table beside the program. Only the run of letters and digits in front of the extension
// is replaced: /opt/zv/tool.exe gives /opt/zv/FlashTypes.txt, but /opt/zv/my-tool.exe gives
// /opt/zv/my-FlashTypes.txt.
std::string FlashTypesFilePath() {
  std::string path = ExecutablePath();
  if (path.size() > 260) path.resize(260);
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  size_t cut;
  // A dot inside a directory name, as in /opt/zv.d/tool, is no extension; it lies before
  // nameStart.
  if (dot != std::string::npos && dot >= nameStart) {
    cut = dot;
    while (cut > nameStart && std::isalnum(static_cast<unsigned char>(path[cut - 1]))) --cut;
  } else {
    // A program file without an extension: its whole name is replaced.
    cut = nameStart;
  }
  return path.substr(0, cut) + "FlashTypes.txt";
}

void LoadFlashTypes() { LoadFlashTypesFrom(FlashTypesFilePath()); }

void LoadFlashTypesFrom(const std::string& Path) {
  std::snprintf(UnknownType.Name, sizeof UnknownType.Name, "Unknown");
  // Cleared before the file is opened, so a failed load leaves an empty table and not the previous
  // one. The path is kept even then, and DisplayFlashTypes shows it.
  FlashTypes.clear();
  FlashTypesPath = Path;
  FileMapping file;
  const uint32_t error = MapReadOnly(FlashTypesPath.c_str(), &file);
  if (error) {
    ZvPrint("Cannot open \"%s\": 0x%X=%s\n", FlashTypesPath.c_str(), error, SysErrorText(error));
    return;
  }
  std::vector<std::string> refused;
  ParseFlashTypes(reinterpret_cast<const char*>(file.View), size_t(uint32_t(file.Size)),
                  &FlashTypes, &refused);
  // A file written anew while it was read: what was read is not the table.
  if (MappingChanged(file)) {
    // The check for a change has to follow the parsing and precede the unmapping. Refusals found
    // in such a file are not printed, as they belong to text that is no longer there.
    FlashTypes.clear();
    ZvPrint("Cannot read \"%s\": 0x%X=%s\n", FlashTypesPath.c_str(), win32::kFileInvalid,
            SysErrorText(win32::kFileInvalid));
  } else {
    for (const std::string& line : refused) ZvPrint("%s: %s\n", FlashTypesPath.c_str(), line.c_str());
  }
  // The view may go now, because the parser copied the names and numbers into the entries.
  UnmapFile(&file);
}

void ClearFlashTypes() { FlashTypes.clear(); }

void DisplayFlashTypes() {
  ZvPrint("Flash types from \"%s\":\n", FlashTypesPath.c_str());
  ZvPrint("Name             Mfg  Id   Total  Min   Max   Flags\n");
  ZvPrint("---------------- ---- ---- ------ ----- ----- -----\n");
  for (const FlashType& t : FlashTypes)
    ZvPrint("%-16s %04X %04X %6X %5X %5X %X\n", t.Name, t.Maker, t.Device, t.TotalSize,
            t.MinSector, t.MaxSector, t.Flags);
}

// Compares the full 16 bits, so a code with extra high bits is "Unknown" unless FindFlashType has
// reduced it to its low byte first.
const char* GetFlashMakerName(uint16_t Maker) {
  switch (Maker) {
    case 0x01: return "AMD/Spansion";
    case 0x0E: return "Freescale";
    case 0x1F: return "Atmel";
    case 0x20: return "Micron";
    case 0x37: return "AMIC";
    case 0x4A: return "ESI";
    case 0x7F: return "EON";
    case 0x8C: return "ESMT";
    case 0x98: return "Toshiba";
    case 0x9D: return "ISSI";
    case 0xBF: return "SST";
    case 0xC2: return "Macronix";
    case 0xC8: return "GigaDevice";
    case 0xEF: return "Winbond/Spansion";
    case 0xF8: return "Fidelix";
    case 0x6E35: return "Nordic Semiconductor";
    default: return "Unknown";
  }
}

// Does not return null; UnknownType is the answer when nothing fits. Identity is changed to the
// codes that matched, so that what is printed later agrees with the table entry.
const FlashType* FindFlashType(FlashIdentity* Identity) {
  const FlashType* found = nullptr;
  // A size told by the device itself goes before any table entry for the same codes.
  if (Identity->TotalSize) {
    CfiType.Maker = Identity->Maker;
    CfiType.Device = Identity->Device;
    CfiType.CommandSet = Identity->CommandSet;
    CfiType.EraseOpcode = Identity->EraseOpcode;
    CfiType.TotalSize = Identity->TotalSize;
    CfiType.MinSector = Identity->MinSector;
    CfiType.MaxSector = Identity->MaxSector;
    CfiType.Flags = kFlashTypeSectorErase;
    found = &CfiType;
  } else {
    auto lookup = [](uint16_t Maker, uint16_t Device) -> const FlashType* {
      for (const FlashType& t : FlashTypes)
        if (t.Maker == Maker && t.Device == Device) return t.TotalSize ? &t : nullptr;
      return nullptr;
    };
    const uint16_t maker8 = Identity->Maker & 0xFF, device8 = Identity->Device & 0xFF;
    found = lookup(Identity->Maker, Identity->Device);
    // The retries go from strict to loose: the full codes, then the low byte of the maker, then
    // the low bytes of both. Codes BFBF and 2780 thus find an entry with BF and 2780 on the second
    // try.
    if (!found && (found = lookup(maker8, Identity->Device))) Identity->Maker = maker8;
    if (!found && (found = lookup(maker8, device8))) {
      Identity->Maker = maker8;
      Identity->Device = device8;
    }
    if (!found) found = &UnknownType;
  }
  // Anything but the two known sector-erase codes becomes 0x30. That includes the 0 left by
  // HostIdentify, which does not determine an opcode.
  if (Identity->EraseOpcode != 0x30 && Identity->EraseOpcode != 0x50) Identity->EraseOpcode = 0x30;
  return found;
}

// Resets Flash, then installs one of the two variants. WriteChunk is passed on only to the monitor
// start, so for a host-driven area it keeps the caller's value. Only the monitor variant can fail
// here.
bool FlashDriverSelect(ZvMap* Map, uint32_t* WriteChunk) {
  ClearDriver();
  if (Map->Type == MapTypeGenFlash) {
    Flash.Init = HostInit;
    Flash.Identify = HostIdentify;
    Flash.ChipErase = HostChipErase;
    Flash.SectorErase = HostSectorErase;
    Flash.Write = HostWrite;
    return true;
  }
  // Set before the start is tried, so that clean-up code which tests it also stops a monitor whose
  // start went wrong.
  Flash.Monitor = true;
  Flash.Init = MonInit;
  Flash.Identify = ZvMonIdentify;
  Flash.ChipErase = ZvMonChipErase;
  Flash.SectorErase = ZvMonErase;
  Flash.Write = ZvMonWrite;
  return ZvMonStart(Map, WriteChunk);
}

// Needs a selected driver. The outcome is told through Flash.Size, which stays 0 when the device
// is unknown or its sector size cannot be used.
void FlashDetect(int32_t Space, uint32_t Base) {
  Flash.Space = Space;
  Flash.Base = Base;
  // The opcode is not known yet; identification needs only the addresses and the mode.
  Flash.Init(Space, Base, 2, 0);
  FlashIdentity identity{};
  Flash.Identify(&identity, nullptr, nullptr);
  const FlashType* type = FindFlashType(&identity);
  Flash.Type = type;
  Flash.Size = Flash.MinSector = Flash.MaxSector = 0;
  if (!type->TotalSize) return;
  // The mask arithmetic in FlashEraseRange gives wrong unit starts for any other size, so such a
  // type is refused while Size is still 0.
  if ((type->Flags & kFlashTypeSectorErase) && !IsPowerOfTwo(type->MinSector)) {
    // The erase walk cuts the device into units of MinSector bytes.
    ZvPrint("Flash type %s: sector size %X is not a power of two.\n", type->Name,
            type->MinSector);
    return;
  }
  Flash.Size = type->TotalSize;
  Flash.MinSector = type->MinSector;
  Flash.MaxSector = type->MaxSector;
  // Must follow the assignments above, since UnitCount reads Type, Size and MinSector. 512 units
  // take 16 words.
  Flash.Erased.assign((UnitCount() + 31) / 32, 0);
  Flash.AllErased = false;
  // The second call hands over the opcode that sector erases will use.
  Flash.Init(Space, Base, 2, uint8_t(identity.EraseOpcode));
}

// Erases every unit the range touches, as a whole, so neighbouring bytes in the first and last
// unit are lost as well. Units already marked are skipped. A range that runs past the end of the
// device is cut there and still succeeds.
bool FlashEraseRange(int32_t, uint32_t Address, uint64_t Size) {
  if (!Flash.Size) return false;
  if (!(Flash.Type->Flags & kFlashTypeSectorErase)) {
    // The first range of a session erased the whole device. Doing it again for a later range would
    // destroy what has been written in between.
    if (AnyMarked()) return true;
    const bool ok = Flash.ChipErase();
    Flash.AllErased = ok;
    return ok;
  }
  const uint32_t unitSize = Flash.MinSector;
  // An address below Base wraps to a large offset, which the comparison with Size is there to turn
  // away.
  uint32_t offset = Address - Flash.Base;
  if (offset >= Flash.Size) return false;  // not on this device
  uint64_t remaining = Size;  // an area over the whole 4 GiB has 2^32 bytes
  while ((offset & ~(unitSize - 1)) < Flash.Size) {
    const uint32_t unit = offset / unitSize;
    const uint32_t unitStart = offset & ~(unitSize - 1);
    // Bytes from offset to the end of its unit. With units of 0x1000, offset 0x1800 and size
    // 0x1000, unit 1 is erased with a rest of 0x800; the remaining 0x800 bytes then take unit 2
    // and end the walk.
    const uint32_t rest = unitSize - (offset - unitStart);
    // Reports at most twice a second, and lets events run at the same pace so the windows stay
    // alive.
    if (zvclock::TickCountMs() - LastEraseReport >= 500) {
      LastEraseReport = zvclock::TickCountMs();
      ZvPrint("Erasing %08X (sector %02X) remaining %llX bytes max %03X\n", Flash.Base + unitStart,
              unit, static_cast<unsigned long long>(remaining), rest);
      LetEventsRun();
    }
    if (!UnitMarked(unit)) {
      // The host variant ignores the size, so this choice matters only to the monitor's erase.
      const uint32_t size = Flash.Type->Maker == 0xBF ? 0 : rest;
      // A failed unit stays unmarked, so a later call tries it again.
      if (!Flash.SectorErase(Flash.Space, Flash.Base + unitStart, size, 0)) return false;
      MarkUnit(unit);
    }
    // Tested before the subtraction, which would otherwise go below zero and wrap.
    if (remaining <= rest) break;
    offset += rest;
    remaining -= rest;
  }
  return true;
}

void PrintFlashIdentity(const FlashIdentity* Identity, const FlashType* Type) {
  ZvPrint("  Manufacturer: %04X (%s)\n", Identity->Maker, GetFlashMakerName(Identity->Maker));
  ZvPrint("  ID..........: %04X (%s)\n", Identity->Device, Type->Name);
  ZvPrint("  Command set.: %04X\n", Identity->CommandSet);
  ZvPrint("  Erase opcode: %04X\n", Identity->EraseOpcode);
  if (Type->TotalSize) {
    ZvPrint("  Flash size..: %X (%s)\n", Type->TotalSize, FormatSize(Type->TotalSize).c_str());
    if (!(Type->Flags & kFlashTypeSectorErase))
      ZvPrint("  Sector size.: - (chip erase only)\n");
    else if (Type->MinSector == Type->MaxSector)
      ZvPrint("  Sector size.: %X\n", Type->MinSector);
    else
      ZvPrint("  Sector size.: %X..%X\n", Type->MinSector, Type->MaxSector);
  }
}

namespace {
void PrintCfi(const uint8_t* Extra) {
  // Joins both bytes of a word for display, unlike the reader in HostIdentify, which keeps the low
  // byte. Extra must hold the full 256 bytes.
  auto w = [&](uint32_t n) -> uint32_t { return uint32_t(Extra[2 * n] | Extra[2 * n + 1] << 8); };
  // An exponent of 0 gives 0 and not 1, because CFI uses it for a time or feature the device does
  // not have. Exponents from 32 up cannot be shifted and also show as 0.
  auto pow2 = [](uint32_t v) -> uint32_t { return v && v < 32 ? 1u << v : 0; };
  // A CFI table starts with "QRY": a flash without one (one its monitor identifies, or one
  // that did not answer the query) has no data to show, only zeros or whatever it returned.
  if ((w(0x10) & 0xFF) != 'Q' || (w(0x11) & 0xFF) != 'R' || (w(0x12) & 0xFF) != 'Y') {
    ZvPrint("No CFI data: the flash did not answer the CFI query.\n");
    return;
  }
  ZvPrint("CFI data begin\n");
  // The query letters; a byte below a blank (a NUL would end the line's text) shows as a blank.
  for (uint32_t n = 0x10; n <= 0x12; ++n) {
    const uint32_t c = w(n) & 0xFF;
    ZvPrint(" [%02X] %04X %c\n", n, w(n), c < 0x20 ? ' ' : char(c));
  }
  static const struct {
    uint32_t N;
    const char* Text;
  } kPairs[] = {{0x13, "Primary OEM command set"},
                {0x15, "Address for Extended Table"},
                {0x17, "Alternate OEM command set"},
                {0x19, "Address for Alternate OEM extended Table"}};
  for (const auto& p : kPairs)
    ZvPrint(" [%02X] %04X.%04X %s\n", p.N, w(p.N + 1), w(p.N), p.Text);
  static const char* const kVolts[] = {"VDD Min (Program/Erase)", "VDD Max (Program/Erase)",
                                       "VPP min", "VPP max"};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t v = w(0x1B + i);
    // The voltage holds volts in the high digit and tenths in the low one: 0x27 prints as 2.7V.
    ZvPrint(" [%02X] %04X %X.%XV %s\n", 0x1B + i, v, (v >> 4) & 0xF, v & 0xF, kVolts[i]);
  }
  static const char* const kTimes[] = {
      "us Typical time out for Word-Program", "us Typical time out for min. size buffer program",
      "ms Typical time out for individual Sector/Block-Erase", "ms Typical time out for Chip-Erase"};
  static const char* const kMaxTimes[] = {
      "us Maximum time out for Word-Program", "us Maximum time out for min. size buffer program",
      "ms Maximum time out for individual Sector/Block-Erase", "ms Maximum time out for Chip-Erase"};
  for (uint32_t i = 0; i < 4; ++i)
    ZvPrint(" [%02X] %04X %u%s\n", 0x1F + i, w(0x1F + i), pow2(w(0x1F + i)), kTimes[i]);
  // The maximum is stored as a multiple of the typical time. Exponent 4 for typical (16 us) and 5
  // for the maximum (32 times) print as 512 us.
  for (uint32_t i = 0; i < 4; ++i)
    ZvPrint(" [%02X] %04X %u%s\n", 0x23 + i, w(0x23 + i), pow2(w(0x23 + i)) * pow2(w(0x1F + i)),
            kMaxTimes[i]);
  ZvPrint(" [%02X] %04X %X Device size\n", 0x27, w(0x27), pow2(w(0x27)));
  ZvPrint(" [%02X] %04X.%04X Flash Device Interface description\n", 0x28, w(0x29), w(0x28));
  ZvPrint(" [%02X] %04X.%04X Maximum number of bytes in multi-byte write\n", 0x2A, w(0x2B),
          w(0x2A));
  const uint32_t regions = w(0x2C);
  ZvPrint(" [%02X] %04X Number of Erase Sector/Block sizes supported by device\n", 0x2C, regions);
  // The count comes from the device, so it is also bounded by the entries the buffer can hold.
  for (uint32_t i = 0; i < regions && i < kCfiMaxRegions; ++i) {
    const uint32_t n = kCfiRegionBase + 4 * i;
    // The count is stored less one: FF in the low word and 01 in the high word make 512 sectors.
    ZvPrint("  [%02X] %04X.%04X %u sectors\n", n, w(n + 1), w(n), w(n + 1) * 256 + w(n) + 1);
    const uint32_t size = (w(n + 3) * 256 + w(n + 2)) * 256;
    ZvPrint("  [%02X] %04X.%04X %u=%X bytes/sector\n", n + 2, w(n + 3), w(n + 2), size, size);
  }
  ZvPrint("CFI data end\n");
}

}  // namespace

// Compares the configured area with the size found. It is silent when the size is unknown or
// matches.
void PrintInaccurateSetup(const ZvMap* Area, uint32_t TotalSize) {
  const uint64_t setup = uint64_t(Area->End.Address) - Area->Start.Address + 1;
  if (!TotalSize || TotalSize == setup) return;
  if (Area->Type == MapTypeSc144xxExt && Area->End.Address == 0xFEEFFF) return;
  // End addresses are inclusive: a start of 0xF00000 with 0x100000 bytes ends at 0xFFFFFF.
  const TargetAddress actualEnd{Area->Start.Space, Area->Start.Address + TotalSize - 1};
  ZvPrint("NOTE: Inaccurate setup:\n");
  ZvPrint("  Setup.: %s..%s (%llX)\n", FlashLocationText(Area->Start).c_str(),
          FlashLocationText(Area->End).c_str(), static_cast<unsigned long long>(setup));
  ZvPrint("  Actual: %s..%s (%X)\n", FlashLocationText(Area->Start).c_str(),
          FlashLocationText(actualEnd).c_str(), TotalSize);
}

namespace {
// Types served through the Flash record. Of these only MapTypeGenFlash is driven from the host;
// FlashDriverSelect starts the monitor for the others.
bool DriverFlashType(uint32_t Type) {
  switch (Type) {
    case MapTypeGenFlash:
    case MapTypeLmx510xExt:
    case MapTypeSc144xxExt:
    case MapTypeEfm32Int:
    case MapTypeK2xFtfe:
    case MapTypeK2xFtfa:
    case MapTypeNrf5x:
      return true;
    default:
      return false;
  }
}

// Types served by handlers from SetFlashCommandHandlers. A type in neither list is passed over by
// the identify and erase commands.
bool OtherFlashType(uint32_t Type) {
  switch (Type) {
    case MapTypeSc144xxSpi:
    case MapTypeDa14xxxSpi:
    case MapTypeMipsSpi:
    case MapTypeQcaSpi:
    case MapTypeCy4xxxInt:
    case MapTypeDa1469xSpi:
      return true;
    default:
      return false;
  }
}

void NotAvailable(ZvMap* Area) { ZvPrint("%s: not available in this build.\n", MapTypeName(Area->Type)); }

constexpr const char* kCpuRunning = "Cannot access external flash while target CPU is running.\n";

// Whether the target answers now: its run state asked of the core went through. What was
// last known of it (running or halted) says nothing of a target that died since.
bool TargetAnswersNow() {
  // Has to exist before the call, since it is asked afterwards whether a probe call failed. The
  // run state itself is not used.
  const ProbeCallWatch watch;
  if (CpuHooks.CpuIsRunning) CpuHooks.CpuIsRunning();
  return !watch.Failed() && ProbeLinkOk.load() != 0;
}

// Why a flash area could not be opened for the driver: a target that does not answer, or
// one whose CPU runs.
void PrintCannotAccess() {
  if (!TargetAnswersNow())
    ZvPrint("Cannot access external flash (no answer from the target).\n");
  else
    ZvPrint("%s", kCpuRunning);
}
}  // namespace

void SetFlashCommandHandlers(uint32_t Type, FlashAreaCommand Identify, FlashAreaErase Erase) {
  // Type indexes both tables, so a value outside them is ignored.
  if (Type >= MapTypeCount) return;
  IdentifyCommands[Type] = Identify;
  EraseCommands[Type] = Erase;
}

void IdentifyFlashArea(ZvMap* Area, bool Cfi) {
  uint32_t chunk = 0;
  if (!FlashDriverSelect(Area, &chunk)) {
    PrintCannotAccess();
    return;
  }
  Flash.Init(Area->Start.Space, Area->Start.Address, 2, 0);
  FlashIdentity identity{};
  uint8_t extra[256] = {};
  uint32_t extraLength = sizeof extra;
  Flash.Identify(&identity, extra, &extraLength);
  const FlashType* type = FindFlashType(&identity);
  const uint32_t total = type->TotalSize;
  // Stopping comes before ClearDriver, which resets Flash.Monitor. The type pointer stays usable
  // for the printing below, as it points to a table entry or a static one and not into Flash.
  if (Flash.Monitor) ZvMonStop();
  ClearDriver();
  ZvPrint("Area %s..%s:\n", FlashLocationText(Area->Start).c_str(), FlashLocationText(Area->End).c_str());
  PrintFlashIdentity(&identity, type);
  ZvPrint("Total size: %X (%s)\n", total, FormatSize(total).c_str());
  if (Cfi) PrintCfi(extra);
  PrintInaccurateSetup(Area, total);
}

void IdentifyMonitorSpiFlash(ZvMap* Area) {
  MapGeometry geometry{};
  FlashIdentity Id{};
  // Works without the Flash record: the area opens itself and the monitor is asked directly. If
  // the open fails, no identify command is sent.
  const bool answered = Area->Control(MapOpen, &geometry, nullptr) && ZvMonIdentify(&Id, nullptr, nullptr);
  // Done on both outcomes and before any return, so no monitor is left running.
  ZvMonStop();
  if (!answered) {
    ZvPrint("Area %s..%s: the flash did not answer.\n", FlashLocationText(Area->Start).c_str(),
            FlashLocationText(Area->End).c_str());
    return;
  }
  ZvPrint("Area %s..%s:\n", FlashLocationText(Area->Start).c_str(), FlashLocationText(Area->End).c_str());
  ZvPrint("  Manufacturer: %02X (%s)\n", Id.Maker, GetFlashMakerName(Id.Maker));
  ZvPrint("  Device ID...: %04X\n", Id.Device);
  if (Id.X1ClockMHz) {
    ZvPrint("  x1 clock....: %u MHz\n", Id.X1ClockMHz);
    ZvPrint("  x4 clock....: %u MHz\n", Id.X4ClockMHz);
  }
  ZvPrint("Total size: %X (%s)\n", Id.TotalSize, FormatSize(Id.TotalSize).c_str());
  PrintInaccurateSetup(Area, Id.TotalSize);
}

bool EraseMonitorSpiFlash(ZvMap* Area, EraseCommand& Job) {
  ZvPrint("SPI chip erase (this can take up to 2 minutes).\n");
  LetEventsRun();
  MapGeometry geometry{};
  if (!Area->Control(MapOpen, &geometry, nullptr)) {
    ZvMonStop();
    PrintCannotAccess();
    return false;
  }
  FlashIdentity id{};
  const bool identified = ZvMonIdentify(&id, nullptr, nullptr);
  LetEventsRun();
  // The erase is sent only to a flash that has identified itself; that answer also supplies the
  // size reported as erased.
  const bool erased = identified && ZvMonChipErase();
  LetEventsRun();
  ZvMonStop();
  LetEventsRun();
  if (!identified) ZvPrint("Area %s..%s: the flash did not answer.\n", FlashLocationText(Area->Start).c_str(),
                           FlashLocationText(Area->End).c_str());
  // The chip erase takes the whole flash behind the area: its own size, where it told it.
  if (erased) Job.Erased(Area->Start, id.TotalSize ? uint64_t(id.TotalSize) : AreaBytes(Area));
  return erased;
}

void IdentifyFlash(bool Cfi) {
  if (RefuseTargetCommand(TargetUse::Reach)) return;
  bool any = false;
  for (ZvMap* area : MapRegistry) {
    if (DriverFlashType(area->Type)) {
      any = true;
      IdentifyFlashArea(area, Cfi);
    } else if (OtherFlashType(area->Type)) {
      any = true;
      (IdentifyCommands[area->Type] ? IdentifyCommands[area->Type] : NotAvailable)(area);
    }
  }
  if (!any) ZvPrint("No external flash areas defined.\n");
}

bool EraseFlashArea(ZvMap* Area, bool Chip, EraseCommand& Job) {
  uint32_t chunk = 0;
  if (!FlashDriverSelect(Area, &chunk)) {
    PrintCannotAccess();
    return false;
  }
  // Covers detection and erase together, so one failed probe call anywhere in them counts against
  // the result.
  const ProbeCallWatch watch;
  FlashDetect(Area->Start.Space, Area->Start.Address);
  ZvPrint("Erasing flash [%s]\n", Flash.Type->Name);
  LetEventsRun();
  bool erased = false;
  // A chip erase, or a device that erases only whole, takes the device; a sector erase the
  // area up to the device's end (the walk stops there).
  const bool whole = Chip || !(Flash.Type->Flags & kFlashTypeSectorErase);
  if (Chip) {
    erased = Flash.ChipErase();
    if (erased) Flash.AllErased = true;
  } else {
    erased = FlashEraseRange(Area->Start.Space, Area->Start.Address, AreaBytes(Area));
  }
  // Read before ClearDriver sets it to 0; whole is computed earlier for the same reason, as the
  // type is reset too.
  const uint64_t device = Flash.Size;
  if (Flash.Monitor) ZvMonStop();
  ClearDriver();
  // A poll or a monitor status may look like success while the link was failing, so the erase
  // counts only when no probe call failed and the link is still up.
  erased = erased && !watch.Failed() && ProbeLinkOk.load() != 0;
  // For a sector erase of a 0x200000 byte area on a 0x100000 byte device, only 0x100000 bytes are
  // reported as erased.
  if (erased) Job.Erased(Area->Start, whole ? device : std::min(AreaBytes(Area), device));
  return erased;
}

void EraseFlash(bool Chip) {
  EraseCommand job("external flash");
  // Without a flash area nothing is erased and nothing reaches the target: a failed erase.
  bool any = false;
  for (ZvMap* area : MapRegistry) any = any || DriverFlashType(area->Type) || OtherFlashType(area->Type);
  if (!any) {
    ZvPrint("No external flash areas defined.\n");
    job.End(false);
    return;
  }
  if (!job.Begin()) return;
  // "Done" only when every area was erased: an area that could not be opened or erased, and a
  // target that stopped answering, make the erase a failed one.
  bool erased = true;
  for (ZvMap* area : MapRegistry) {
    if (DriverFlashType(area->Type)) {
      // The call stands left of the &&, so an area that failed earlier does not keep the later
      // ones from being erased.
      erased = EraseFlashArea(area, Chip, job) && erased;
    } else if (OtherFlashType(area->Type)) {
      bool done = false;
      if (EraseCommands[area->Type])
        done = EraseCommands[area->Type](area, job);
      else
        NotAvailable(area);
      erased = done && erased;
    }
  }
  job.End(erased);
}

// Opens every area in the registry and leaves them open. One that fails is printed as such and
// does not stop the rest.
void PrepareFlashLoad() {
  // An empty registry opens nothing and needs no target.
  if (!MapRegistry.empty() && RefuseTargetCommand()) return;
  ZvPrint("Flash load preparation.\n");
  // Background polls are held off while the areas open and are allowed again after the loop.
  EnablePolls(false);
  for (ZvMap* area : MapRegistry) {
    MapGeometry geometry{};
    const bool ok = area->Control(MapOpen, &geometry, nullptr);
    ZvPrint(ok ? "%s..%s: %s\n" : "%s..%s: %s (failed)\n", FlashLocationText(area->Start).c_str(),
            FlashLocationText(area->End).c_str(), MapTypeName(area->Type));
  }
  EnablePolls(true);
  ZvPrint("Done.\n");
}

// ---- the flash-driver areas ----------------------------------------------------------

bool ZvGenFlashMap::Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity*) {
  switch (Code) {
    case MapOpen: {
      uint32_t chunk = 0;
      FlashDriverSelect(this, &chunk);
      FlashDetect(Start.Space, Start.Address);
      // A Size of 0 is how FlashDetect reports failure. Open stays false then, so Erase and Write
      // refuse to work.
      if (!Flash.Size) {
        ZvPrint("\nFlash detection failed:\n");
        ZvPrint("  Manufacturer: %04X\n", Flash.Type->Maker);
        ZvPrint("  ID..........: %04X\n", Flash.Type->Device);
        ZvPrint("Check target connections & power.\n");
        ZvPrint("Special flash parameters can be added to FlashTypes.txt.\n\n");
        return false;
      }
      const FlashType* type = Flash.Type;
      Geometry->Size = type->TotalSize;
      if (type->Flags & kFlashTypeSectorErase) {
        Geometry->MinSector = type->MinSector;
        Geometry->MaxSector = type->MaxSector;
      } else {
        // A device that erases only whole is presented as one single sector.
        Geometry->MinSector = Geometry->MaxSector = type->TotalSize;
      }
      // FlashDriverSelect leaves chunk at 0 for the host variant, which therefore gets a fixed 256
      // bytes.
      Geometry->WriteChunk = Flash.Monitor ? chunk : 256;
      Flash.Open = true;
      // The row is tested because it is null after a failed lookup.
      Caps = Flash.Monitor && Monitor.Row ? Monitor.Row->Caps : 0;
      return true;
    }
    case MapWriteEnd:
      return !Flash.Monitor || !Monitor.Running || ZvMonWaitIdle();
    case MapVerifyBytesBegin:
      // Only the monitor is stopped; the rest of Flash stays filled until the load is done or
      // aborted.
      if (Flash.Monitor) ZvMonStop();
      return true;
    case MapDone:
    case MapAborted: {
      // The monitor's last commands answered as done: the load's end is confirmed.
      const bool monitor = Flash.Monitor;
      // An abort does not wait for the monitor, as its result no longer matters. With no monitor
      // running there is nothing to confirm, and the answer is true.
      const bool answered = !monitor || !Monitor.Running || Code == MapAborted || ZvMonWaitIdle();
      Flash.Open = false;
      if (monitor) ZvMonStop();
      ClearDriver();
      return answered;
    }
    default:
      return true;
  }
}

bool ZvGenFlashMap::Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t) {
  // Open is tested first, since the geometry holds only between a successful open and the end of
  // the load.
  return Flash.Open && FlashEraseRange(Space, Address, Size);
}

bool ZvGenFlashMap::Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                          uint32_t Flags) {
  // The test of Open also guards the pointer, which is null once ClearDriver has run.
  return Flash.Open && Flash.Write(Space, Address, static_cast<const uint8_t*>(Data), Length, Flags);
}

ReadVerdict ZvGenFlashMap::Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  // The monitor computes the CRC on the target itself. Without one the base class does the check.
  if (Flash.Monitor) return ZvMonCheck(Space, Address, Length, Crc);
  return ZvMap::Check(Space, Address, Length, Crc);
}
