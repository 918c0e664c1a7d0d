/*
 * Decodes the target's heaps, of the BGET or the standard kind, and formats them as text for a
 * view. LookupHeapLayout works out from the symbols which kind is present and how its headers are
 * laid out; HeapChain then lists the heaps, and WalkHeap steps through one of them block by block
 * with the parser for that kind. The remaining functions turn a walk, a single block or its user
 * data into lines. Failures do not discard what was found before them: the walk keeps its blocks
 * and records why it stopped.
 */
#include "HeapView.h"

#include <algorithm>
#include <cstring>

#include "OsViewSupport.h"
#include "TargetMemory.h"
#include "ThreadRows.h"
#include "ZvAddressExpr.h"
#include "ZvConfig.h"
#include "ZvSymbolLookup.h"

namespace {
// Lowest byte first, whatever the host's byte order: 34 12 with Width 2 gives 0x1234. Width may be
// at most 4.
uint32_t Le(const uint8_t* B, int Width) {
  uint32_t v = 0;
  for (int i = 0; i < Width; ++i) v |= uint32_t(B[i]) << (8 * i);
  return v;
}
constexpr uint32_t kEndMark = 0x80000000u;
}  // namespace

HeapLayout LookupHeapLayout() {
  HeapLayout l;
  // The first symbol found with a nonzero address wins, so BGET is preferred when both exist.
  for (const char* name : {"VcBgetHeap", "VcStdHeap"}) {
    SdbLocation at;
    l.Symbol = name;
    if (GetSymbolAddress(name, &at, 2) == kAddrFound && at.Value) {
      l.Found = true;
      l.Bget = name[2] == 'B';
      l.Location = {at.Kind, at.Value};
      break;
    }
  }
  if (!l.Found) return l;
  const char* s = l.Symbol;
  // The distance between two neighbouring counters tells the width of a size: offsets 4 and 6 mean
  // 2 bytes, while any other distance is taken as 4.
  l.SizeWidth = int(MemberOffset(s, "PeakBytes")) - int(MemberOffset(s, "CurrentBytes")) == 2 ? 2 : 4;
  l.Blocks = MemberOffset(s, "Blocks");
  l.Next = MemberOffset(s, "Next");
  l.Flags = MemberOffset(s, "Flags");
  const uint32_t width = MemberSize(s, "Flags");
  l.FlagsWidth = width == 1 ? 1 : 2;
  l.Timestamps = MemberOffset(s, "Timestamp") != 0;
  // Extra and Check at different offsets mean the 8-byte block header; at the same offset they
  // share the packed 4-byte header.
  l.LongHeader = !l.Bget && MemberOffset(s, "Extra") != MemberOffset(s, "Check");
  return l;
}

// Starts at the pointer stored at the heap symbol and follows each heap's Next. An unreadable link
// ends the chain with its reason in Broken, and the heaps before it are still returned. A chain
// that loops is ended only by kHeapMaxChain.
std::vector<uint32_t> HeapChain(const HeapLayout& Layout, std::string* Broken) {
  std::vector<uint32_t> heaps;
  if (Broken) Broken->clear();
  uint64_t at = Layout.Location.Address;
  for (uint32_t i = 0; i < kHeapMaxChain; ++i) {
    // A link that was not read is no heap: 0xEEEEEEEE is never followed.
    uint32_t heap = 0;
    std::string why;
    if (!OsReadValue(Layout.Location.Space, at, 4, &heap, &why)) {
      if (Broken) *Broken = "the heap chain's link: " + why;
      break;
    }
    if (!heap) break;
    heaps.push_back(heap);
    // Offset 0 means that the type has no Next member, so there is just the one heap.
    if (!Layout.Next) break;
    at = uint64_t(heap) + Layout.Next;
  }
  return heaps;
}

// Short header 20 00 88 20: length 32, extra 8, allocated (bit 0x80), 4 header bytes without a
// timestamp, so 24 bytes of user data. Since 8 is more than 4 + 2, an owner is stored: its top
// byte 0x20 in the header, the rest behind the user data, high byte first. A tail of 00 12 34
// gives 0x20001234. Without Tail the owner stays 0.
bool ParseStdBlock(const uint8_t* B, bool LongHeader, bool Timestamps, const uint8_t* Tail, HeapBlock* Out) {
  HeapBlock& b = *Out;
  b.Length = LongHeader ? Le(B, 4) : Le(B, 2);
  b.Size = b.Length;
  // WalkHeap advances by Length, so a length of 0 must not get through.
  if (b.Length < 2) return false;
  b.Extra = LongHeader ? B[4] : B[2] & 0x0F;
  b.State = LongHeader ? B[6] : B[2];
  b.Allocated = b.State & 0x80;
  const uint8_t ownerTop = LongHeader ? B[7] : B[3];
  b.HeaderLength = (LongHeader ? 8 : 4) + (Timestamps ? 4 : 0);
  b.UserSize = b.Length >= b.Extra ? b.Length - b.Extra : 0;
  b.Stamp = b.Allocated && Timestamps ? Le(B + (LongHeader ? 8 : 4), 4) : 0;
  b.Owner = 0;
  if (b.Allocated && b.Extra > b.HeaderLength + 2 && Tail)
    b.Owner = uint32_t(ownerTop) << 24 | uint32_t(Tail[0]) << 16 | uint32_t(Tail[1]) << 8 | Tail[2];
  return true;
}

// The sign of the size word tells the state: 0xFFFFFFC0 is -64, an allocated block of 64 bytes,
// with 52 for the user after a 12-byte header, or 48 with a timestamp. A positive size is a free
// block.
bool ParseBgetBlock(const uint8_t* B, bool Timestamps, HeapBlock* Out) {
  HeapBlock& b = *Out;
  const uint32_t raw = Le(B + 4, 4);
  // Both values end the walk. Refusing the end mark here also keeps the negation below from
  // overflowing, as +0x80000000 does not fit in an int32_t.
  if (raw == kEndMark || raw == 0) return false;
  b.Size = int32_t(raw);
  b.Allocated = b.Size < 0;
  b.Length = uint32_t(b.Allocated ? -b.Size : b.Size);
  b.PrevFree = Le(B, 4);
  // Bytes 8 to 15 depend on the state: owner and optional stamp when allocated, the two free-list
  // links when free.
  if (b.Allocated) {
    b.Owner = Le(B + 8, 4);
    b.Stamp = Timestamps ? Le(B + 12, 4) : 0;
    b.HeaderLength = Timestamps ? 16 : 12;
  } else {
    b.Flink = Le(B + 8, 4);
    b.Blink = Le(B + 12, 4);
    b.HeaderLength = 16;
  }
  b.UserSize = b.Length >= b.HeaderLength ? b.Length - b.HeaderLength : 0;
  return true;
}

HeapWalk WalkHeap(const HeapLayout& Layout, uint32_t Heap, bool Filter, uint32_t Age) {
  HeapWalk w;
  w.Heap = Heap;
  SdbLocation tick;
  // A tick that could not be read gives no ages (0: every stamp lies above it).
  if (GetSymbolAddress("VtTimerTickCount", &tick, kResolveSilent) == kAddrFound &&
      !OsReadValue(tick.Kind, tick.Value, 4, &w.Tick, nullptr))
    w.Tick = 0;
  std::string why;
  if (!OsReadValue(1, Heap, uint32_t(Layout.SizeWidth), &w.HeapSize, &why)) {
    w.Stopped = "Heap size: " + why + ".";
    return w;
  }
  if (w.HeapSize > 0xFFFFFF) {
    w.Invalid = true;
    return w;
  }
  // Kept in 64 bits so that a heap near the top of the address space does not wrap and end the
  // loop early.
  const uint64_t end = uint64_t(Heap) + w.HeapSize;
  const uint64_t minAge = uint64_t(Age) * kHeapTicksPerSecond;
  uint64_t at = uint64_t(Heap) + Layout.Blocks;
  uint32_t walked = 0;
  for (; at < end; ++walked) {
    if (walked == kHeapMaxBlocks) {
      w.Stopped = FormatText("Walk stopped after %u blocks at %08X.", walked, uint32_t(at));
      break;
    }
    // The header as far as it lies in the heap; a block whose header could not be read
    // ends the walk (its bytes are no sizes, owners or stamps).
    uint8_t bytes[16] = {};
    // Near the end of the heap fewer than 16 bytes are read; the rest of the buffer stays 0.
    if (!ReadTargetMemoryChecked(1, uint32_t(at), bytes, uint32_t(std::min<uint64_t>(sizeof bytes, end - at)))) {
      w.Stopped = FormatText("Block at %08X could not be read.", uint32_t(at));
      break;
    }
    HeapBlock b;
    b.Address = uint32_t(at);
    if (Layout.Bget) {
      if (!ParseBgetBlock(bytes, Layout.Timestamps, &b)) break;
    } else {
      // The first parse gives the lengths that locate the tail; a second one, with the tail's
      // three bytes, adds the owner.
      if (!ParseStdBlock(bytes, Layout.LongHeader, Layout.Timestamps, nullptr, &b)) break;
      const uint64_t tail = at + b.HeaderLength + b.UserSize;
      uint8_t t[3] = {};
      // An owner whose bytes could not be read stays unknown (0).
      if (b.Allocated && tail + 3 <= end && tail >= at && ReadTargetMemoryChecked(1, uint32_t(tail), t, 3))
        ParseStdBlock(bytes, Layout.LongHeader, Layout.Timestamps, t, &b);
    }
    if (at + b.Length > end) {
      w.Stopped = FormatText("Block at %08X of %u bytes runs past the end of the heap.", b.Address, b.Length);
      break;
    }
    // Free blocks, blocks without a stamp and stamps not below the tick never count as old, so the
    // filter hides them. With tick 5000 and stamp 2000 the age is 3000 ticks, and the block is
    // shown if minAge is at most 3000.
    const bool old = b.Allocated && b.Stamp && b.Stamp < w.Tick && w.Tick - b.Stamp >= minAge;
    if (Filter && !old)
      ++w.Hidden;
    else
      w.Blocks.push_back(b);
    at += b.Length;
  }
  return w;
}

std::string HeapTitle(const HeapLayout& Layout, uint32_t Heap) {
  return FormatText(Layout.Bget ? "Display BGET Heap %s (press space to update)" : "Display OS Heap %s (press space to update)",
                OsLocationText(1, Heap).c_str());
}

std::string HeapOwnerName(uint32_t Owner, uint32_t* Offset) {
  char name[kSymbolTextMax + 1] = {};
  uint32_t offset = 0;
  FormatSymbolAt(name, 1, Owner, &offset);
  if (Offset) *Offset = offset;
  const std::string n = name;
  if (n == "VtHeapAllocEx" || n == "_VtHeapAllocEx" || n.rfind("VcHeap::", 0) == 0) return "(OS internal use)";
  return n;  // empty for an owner no symbol holds: the location text beside it says where
}

// Block rows come first and in the order of Walk.Blocks, so a row number below its size is also
// the index of the block.
std::vector<std::string> HeapRowTexts(const HeapLayout& Layout, const HeapWalk& Walk) {
  std::vector<std::string> rows;
  if (Walk.Invalid) {
    rows.push_back(FormatText("Invalid: %s=%s, size=%X (heap not initialized?)", Layout.Symbol,
                          OsLocationText(1, Walk.Heap).c_str(), Walk.HeapSize));
    return rows;
  }
  for (const HeapBlock& b : Walk.Blocks) {
    std::string text = b.Allocated ? FormatText("%s %u (%u) bytes", HeapOwnerName(b.Owner, nullptr).c_str(), b.UserSize, b.Length)
                                   : FormatText("(free) %u bytes", Layout.Bget ? b.Length : b.UserSize);
    text += FormatText(" (user data @ %s)", OsLocationText(1, b.Address + b.HeaderLength).c_str());
    rows.push_back(text);
  }
  if (Walk.Hidden) rows.push_back(FormatText("%u blocks not shown.", Walk.Hidden));
  if (!Walk.Stopped.empty()) rows.push_back(Walk.Stopped);
  return rows;
}

// At 1000 ticks per second, stamp 5000 and tick 130000 are 125000 ms apart, shown as "age 2m 5s".
// A stamp of 0 or above the tick gets no age, as the subtraction would be meaningless or wrap.
std::string HeapStampText(uint32_t Stamp, uint32_t Tick, uint32_t TicksPerSecond) {
  if (!Stamp || Stamp > Tick || TicksPerSecond < 1) return FormatText("Timestamp %u", Stamp);
  const uint64_t ms = uint64_t(Tick - Stamp) * 1000 / TicksPerSecond;
  return FormatText("Timestamp %u (age %um %us)", Stamp, uint32_t(ms / 60000), uint32_t(ms / 1000 % 60));
}

// Both line pointers must be non-null. UserDataLine gets the index of the user data line, which is
// 1 for a standard heap and the last line for BGET; OwnerLine stays -1 for a free block.
std::vector<std::string> HeapBlockLines(const HeapLayout& Layout, const HeapBlock& B, uint32_t Tick, int* UserDataLine,
                                        int* OwnerLine) {
  std::vector<std::string> lines;
  *OwnerLine = -1;
  lines.push_back(FormatText("Heap block @ %s Size %u=0x%X", OsLocationText(1, B.Address).c_str(), B.Length, B.Length));
  const std::string user = FormatText("User data @ %s Size %u=0x%X", OsLocationText(1, B.Address + B.HeaderLength).c_str(),
                                  B.UserSize, B.UserSize);
  if (!Layout.Bget) {
    *UserDataLine = int(lines.size());
    lines.push_back(user);
  }
  if (B.Allocated) {
    uint32_t offset = 0;
    const std::string name = HeapOwnerName(B.Owner, &offset);
    *OwnerLine = int(lines.size());
    lines.push_back(FormatText("Allocated by %s=%s+0x%X", OsLocationText(1, B.Owner).c_str(), name.c_str(), offset));
    if (Layout.Timestamps) lines.push_back(HeapStampText(B.Stamp, Tick, kHeapTicksPerSecond));
  } else if (Layout.Bget) {
    lines.push_back(FormatText("prevfree 0x%X", B.PrevFree));
    lines.push_back(FormatText("flink 0x%X", B.Flink));
    lines.push_back(FormatText("blink 0x%X", B.Blink));
  }
  if (Layout.Bget) {
    *UserDataLine = int(lines.size());
    lines.push_back(user);
  }
  return lines;
}

std::vector<std::string> HeapUserDataLines(uint32_t Address, uint32_t Size, uint32_t MaxLines) {
  std::vector<std::string> lines;
  TargetReader reader;
  for (uint32_t done = 0; done < Size; done += 16) {
    // The closing line comes on top of MaxLines: 100 bytes with MaxLines 4 give four lines of 16
    // and then "... 36 more bytes".
    if (lines.size() == MaxLines) {
      lines.push_back(FormatText("... %u more bytes", Size - done));
      break;
    }
    uint8_t bytes[16] = {}, unread[16];
    const uint32_t n = std::min<uint32_t>(16, Size - done);
    (void)ReadViewBytes(reader, 1, Address + done, bytes, unread, n);  // unread marks each byte, shown ??
    std::string line = OsLocationText(1, Address + done) + ": ";
    for (uint32_t i = 0; i < n; ++i) line += unread[i] ? std::string("??.") : FormatText("%02X.", bytes[i]);
    lines.push_back(line);
  }
  return lines;
}
