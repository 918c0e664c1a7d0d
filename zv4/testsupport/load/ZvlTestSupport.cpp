/*
 * Drives whole firmware loads in tests and plays the flash they program. LoadTest builds a known
 * state, takes files through SetFile and areas through AddFlash, then runs the pipeline without
 * its window. The pipeline's erases, writes and checks arrive at NorTestArea, which logs each one
 * before it touches target memory, so a test can compare the log, the captured text and the memory
 * itself. IntelHex and the byte generators supply repeatable input.
 */
#include "ZvlTestSupport.h"

#include <lzf.h>
#include <zlib.h>

#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "FrameTestApp.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"

QApplication& LoadTestApp() { return FrameTestApp(); }

// ---- the flash area ------------------------------------------------------------------------------

NorTestArea::NorTestArea(uint32_t First, uint32_t Last, uint32_t SectorSize, uint32_t Caps)
    : ZvMap(MapTypeNrf5x, TargetAddress{1, First}, TargetAddress{1, Last}), OpenCaps(Caps) {
  // Last is the final byte of the area, hence the + 1: 0 to 0x3FFFF gives a size of 0x40000.
  Geometry = MapGeometry{Last - First + 1, SectorSize, SectorSize, 4096};
}

// Caps takes OpenCaps only here, so the constructor's capabilities do not count in Erase before a
// successful open. Other codes are logged and succeed, even with OpenFails set.
bool NorTestArea::Control(uint32_t Code, MapGeometry* G, FlashIdentity*) {
  Codes.push_back(Code);
  if (Code == MapOpen) {
    if (OpenFails) return false;
    Caps = OpenCaps;
    *G = Geometry;
  }
  return true;
}

bool NorTestArea::Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) {
  Erases.push_back({Space, Address, Size, Flags});
  if (EraseFails) return false;
  // 64 KB units need both the caller's flag and the capability; with either missing the erase
  // falls back to MinSector.
  const uint32_t unit = (Flags & MapErase64K) && (Caps & MapCapErase64K) ? 0x10000 : Geometry.MinSector;
  if (Size == 0) return true;
  // Rounds down to a unit boundary, while the loop runs until it passes the end: 0x400 bytes at
  // 0x10C04 with 0x400 sectors erase 0x10C00 and 0x11000. The 64-bit end keeps a range that
  // reaches the top of the address space from wrapping to 0.
  const uint64_t first = Address - Address % unit;
  const uint64_t end = uint64_t(Address) + Size;
  const std::vector<uint8_t> erased(unit, 0xFF);
  for (uint64_t a = first; a < end; a += unit)
    WriteTargetMemoryRaw(Space, uint32_t(a), erased.data(), unit);
  return true;
}

bool NorTestArea::Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
                        uint32_t Flags) {
  // Runs before WriteFails and CorruptAddress are read, so the hook can arm either for this very
  // write.
  if (OnWrite) OnWrite();
  WriteCall call{Address, Length, (Flags & MapWriteCompressed) != 0, {}};
  if (call.Compressed) {
    std::vector<uint8_t> out(16384);
    const unsigned n = lzf_decompress(Data, Length, out.data(), unsigned(out.size()));
    // liblzf returns 0 for a damaged stream or one that expands past the 16384-byte buffer. The
    // call is then logged with empty Bytes.
    if (n == 0) {
      ++RefusedWrites;
      Writes.push_back(call);
      return false;
    }
    out.resize(n);
    call.Bytes = std::move(out);
  } else {
    const auto* p = static_cast<const uint8_t*>(Data);
    call.Bytes.assign(p, p + Length);
  }
  // The log keeps the bytes as requested; only this copy can be altered by CorruptAddress below.
  std::vector<uint8_t> bytes = call.Bytes;
  Writes.push_back(call);
  if (WriteFails) return false;
  std::vector<uint8_t> current(bytes.size());
  if (!ReadTargetMemoryRaw(Space, Address, current.data(), uint32_t(current.size()))) return false;
  // The whole range is tested before anything is programmed, so a refusal leaves no partial write.
  // Over 0xF0, writing 0x30 passes because it only clears bits, while 0x1F is refused because its
  // low four bits are 0 in memory.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (~current[i] & bytes[i]) {
      ++RefusedWrites;  // a bit would have to go from 0 to 1: not erased
      return false;
    }
  }
  // The address is compared before subtracting, since the unsigned difference would wrap for an
  // address below the range. The flip follows the erased test, so it is never refused and only a
  // later check or read can notice it.
  if (CorruptAddress && CorruptAddress >= Address && CorruptAddress - Address < bytes.size())
    bytes[CorruptAddress - Address] ^= 0x01;
  return WriteTargetMemoryRaw(Space, Address, bytes.data(), uint32_t(bytes.size()));
}

ReadVerdict NorTestArea::Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) {
  Checks.emplace_back(Address, Length);
  if (OnCheck) OnCheck();
  if (CheckFails) return false;
  return ZvMap::Check(Space, Address, Length, Crc);
}

// ---- files and oracles -------------------------------------------------------------------------

std::string IntelHex(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Pieces) {
  std::string out;
  char line[80];
  // The checksum is the two's complement of the sum of all bytes before it. Extending to upper
  // half 0x0800 sums 02 + 04 + 08 = 0x0E and ends in F2: ":020000040800F2".
  auto record = [&](uint8_t Type, uint16_t Address, const uint8_t* Data, size_t Length) {
    uint8_t sum = uint8_t(Length + (Address >> 8) + (Address & 0xFF) + Type);
    std::snprintf(line, sizeof line, ":%02X%04X%02X", unsigned(Length), Address, Type);
    out += line;
    for (size_t i = 0; i < Length; ++i) {
      std::snprintf(line, sizeof line, "%02X", Data[i]);
      out += line;
      sum = uint8_t(sum + Data[i]);
    }
    std::snprintf(line, sizeof line, "%02X\n", uint8_t(-sum) & 0xFF);
    out += line;
  };
  for (const auto& [address, bytes] : Pieces) {
    // No 16-bit upper half equals this value, so each non-empty piece starts with its own type 4
    // record.
    uint32_t upper = 0xFFFFFFFF;
    for (size_t i = 0; i < bytes.size();) {
      const uint32_t a = address + uint32_t(i);
      if ((a >> 16) != upper) {
        upper = a >> 16;
        const uint8_t ext[2] = {uint8_t(upper >> 8), uint8_t(upper)};
        record(4, 0, ext, 2);
      }
      size_t n = std::min<size_t>(16, bytes.size() - i);
      // A data record holds only a 16-bit offset and must not cross a 64 KB boundary: 32 bytes at
      // 0x1FFF8 become 8 bytes, a new type 4 record, then 16 and 8.
      n = std::min<size_t>(n, 0x10000 - (a & 0xFFFF));
      record(0, uint16_t(a), bytes.data() + i, n);
      i += n;
    }
  }
  record(1, 0, nullptr, 0);
  return out;
}

std::vector<uint8_t> PatternBytes(uint32_t Length, uint32_t Seed) {
  std::vector<uint8_t> out(Length);
  // The + 1 gives Seed 0 a nonzero state; xorshift never leaves zero. Equal seeds give equal
  // bytes.
  uint32_t x = Seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return out;
}

std::vector<uint8_t> CompressibleBytes(uint32_t Length, uint32_t Seed) {
  const std::vector<uint8_t> noise = PatternBytes(0x600, Seed);
  const uint32_t body = Length > 0x200 ? Length - 0x200 : 0;
  std::vector<uint8_t> out;
  for (uint32_t i = 0; out.size() < body; ++i) {
    const char* text = "movw $0x4017, r0; storw r0, 0xff4950; ";
    out.insert(out.end(), text, text + std::strlen(text) - (i % 7));
    // The start stays below 0x500 and the piece is at most 36 bytes, so the copy ends inside the
    // 0x600 bytes of noise.
    out.insert(out.end(), noise.begin() + (i * 37) % 0x500, noise.begin() + (i * 37) % 0x500 + (i % 5) * 9);
    if (i % 11 == 3) out.insert(out.end(), 300, uint8_t(i));
  }
  // The last round usually overshoots, so the body is cut to leave exactly the room the tail
  // needs.
  out.resize(body);
  // The erased-looking page as far as the bytes reach: shorter ones end before it.
  std::fill(out.begin() + std::min(body, 0x900u), out.begin() + std::min(body, 0xA00u), 0xFF);
  // Length 0x300 gives a 0x100 body and a 0x200 tail; Length 0x100 has no body and is all noise.
  out.insert(out.end(), noise.begin(), noise.begin() + (Length - body));
  return out;
}

// ---- the fixture -------------------------------------------------------------------------------

void ResetLoadPipeline() {
  InstallMapSeams();
  MapDeleteAll();
  RestoreDefaultLoadSeams();
  ClearLoadQueue();
  ClearLoadFiles();
  ResetLoadState();
}

void LoadTest::SetUp() {
  LoadTestApp();
  TargetTest::SetUp();
  ResetLoadPipeline();
  LoadState.OrphanPass = false;
  ZvPreferences.Flags = 0xFFFF0273;  // the defaults: neither 64 KB erase nor compression
  RemoteMode = false;
  for (LoadSet& s : ZvConfig.Files) {
    std::memset(s.Name, 0, sizeof s.Name);
    s.Flags = 0xFF;
    s.Format = 0;
    s.Relocation = 0;
    s.Offset = 0;
  }
  Connect();
  // Drops the accesses made by connecting, so a test sees only those of its load. The capture
  // starts last for the same reason.
  ClearAccesses();
  Capture = std::make_unique<ScopedPrintCapture>();
}

void LoadTest::TearDown() {
  Capture.reset();
  ClearLoadQueue();
  ClearLoadFiles();
  MapDeleteAll();
  SdbTerminate();
  TargetTest::TearDown();
}

void LoadTest::SetFile(int Index, const std::string& Path, uint32_t Flags, uint32_t Format,
                       uint32_t Relocation, int32_t Offset) {
  LoadSet& s = ZvConfig.Files[Index];
  // Clearing first leaves no remains of a longer earlier name; snprintf then cuts a path that does
  // not fit and still terminates it.
  std::memset(s.Name, 0, sizeof s.Name);
  std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
  s.Flags = Flags | kLoadEnabled;
  s.Format = Format;
  s.Relocation = Relocation;
  s.Offset = Offset;
}

// The pointer is for setting faults and reading logs. TearDown empties the registry, so it must
// not be used after that.
NorTestArea* LoadTest::AddFlash(uint32_t First, uint32_t Last, uint32_t SectorSize, uint32_t Caps) {
  auto* area = new NorTestArea(First, Last, SectorSize, Caps);
  MapInsert(area);
  return area;
}

// Works on the model's memory directly, past any area: nothing is logged and bits may go from 0 to
// 1.
void LoadTest::Poke(uint32_t Address, const std::vector<uint8_t>& Bytes) {
  WithTarget([&](pvsim::SparseTarget& t) { t.Memory(pvsim::MemSpace::Swd).Load(Address, Bytes); });
}

std::vector<uint8_t> LoadTest::Peek(uint32_t Address, uint32_t Length) {
  return WithTarget(
      [&](pvsim::SparseTarget& t) { return t.Memory(pvsim::MemSpace::Swd).Peek(Address, Length); });
}

void LoadTest::EraseAll() {
  WithTarget([](pvsim::SparseTarget& t) { t.Memory(pvsim::MemSpace::Swd).SetFill(0xFF); });
}

bool LoadTest::Load() { return RunLoadHeadless(); }

std::string LoadTest::SampleElf() const { return SourceDir() + "/firmware/sample/microbit/sample.elf"; }
std::string LoadTest::VariantElf() const {
  return SourceDir() + "/firmware/sample/microbit/sample-variant.elf";
}
