/*
 * Keeps the watch texts in one global array and turns them into evaluated entries with a location,
 * format, count, channel or error text. ParseWatch resets an entry, resolves the expression before
 * the first comma, may rewrite the symbol name in the text, and then lets DecodeWatchOptions read
 * the rest. Removing and sorting move entries within the array, so tree items that point into it
 * have to be rebuilt afterwards. ResolveWatchItem is the second step, taken for a tree item: it
 * decides between a typed symbol and a raw watch.
 */
#include "WatchTable.h"

#include <QChar>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZvAddressExpr.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvPrint.h"
#include "TargetSeams.h"
#include "WatchWindow.h"
#include "ZvWatchItem.h"

ZvWatchTable WatchTable;

namespace {
// From, cut to what fits with its terminating zero.
void CopyBounded(char* To, size_t Capacity, const char* From) {
  const size_t length = From ? strnlen(From, Capacity - 1) : 0;
  if (length) std::memcpy(To, From, length);
  To[length] = 0;
}

// The maximum count of elements by format and element size.
uint32_t MaxRepeat(char Format, char ItemSize) {
  // Columns stand for 8-, 16- and 32-bit elements: format 'd' with 'w' picks column 1 and gives
  // 25, while 'h' with 'l' falls to the default and gives 18.
  const int column = ItemSize == 'l' ? 2 : ItemSize == 'w' ? 1 : 0;
  static const uint32_t kBinary[] = {8, 4, 2}, kDecimal[] = {33, 25, 15}, kHex[] = {40, 28, 18};
  switch (Format) {
    case 'b': return kBinary[column];
    case 'd':
    case 'u': return kDecimal[column];
    case 'c': return 49;
    default: return kHex[column];
  }
}

// Skips the "{image|module}" prefix so that watches sort by their bare names; a text without a
// closing brace is compared whole.
const char* NamePart(const char* Text) {
  const char* brace = std::strchr(Text, '}');
  return brace ? brace + 1 : Text;
}

// A strict order, as std::sort requires: the descending modes swap the operands or turn the
// comparison round, so equal entries answer false either way.
bool Before(const ZvWatchEntry& A, const ZvWatchEntry& B, uint32_t Mode) {
  switch (Mode) {
    case 1: return SdbCompareNames(NamePart(A.Text), NamePart(B.Text), false) < 0;
    case 3: return SdbCompareNames(NamePart(B.Text), NamePart(A.Text), false) < 0;
    case 2:
      return A.Location.Space != B.Location.Space ? A.Location.Space < B.Location.Space
                                                  : A.Location.Address < B.Location.Address;
    case 4:
      return A.Location.Space != B.Location.Space ? A.Location.Space > B.Location.Space
                                                  : A.Location.Address > B.Location.Address;
    default: return false;
  }
}
}  // namespace

void ClearWatchTable() { WatchTable = ZvWatchTable(); }

void FixSymbolCase(char* Text, size_t Capacity, const char* Name) {
  const size_t n = std::strlen(Name);
  if (n == 0 || std::strstr(Text, Name)) return;
  const size_t length = strnlen(Text, Capacity);
  for (size_t i = 0; i + n <= length; ++i) {
    if (strncasecmp(Text + i, Name, n) == 0) {
      std::memcpy(Text + i, Name, n);
      return;
    }
  }
}

void ReplaceWithQualifiedName(char* Text, size_t Capacity, const char* Name, const char* Qualified) {
  std::string text(Text, strnlen(Text, Capacity));
  std::string name = Name;
  size_t at = text.find(name);
  if (at == std::string::npos && name.rfind("_A_", 0) == 0) {
    name = name.substr(3);
    at = text.find(name);
  }
  // A Name of just "_A_" becomes empty above and would match at position 0; the empty check keeps
  // Qualified from being put in front of the text.
  if (at == std::string::npos || name.empty()) return;
  text = text.substr(0, at) + Qualified + text.substr(at + name.size());
  CopyBounded(Text, Capacity, text.c_str());
}

// Reads letters and digit runs in one pass. In "buf,d16g2" the 'g' closes the run 16 while channel
// is still false, so Repeat becomes 16; the end of the text then closes 2 as the channel. Once a
// 'g' was seen, later runs go to Channel, so a count has to come before it.
void DecodeWatchOptions(ZvWatchEntry* Entry) {
  char* comma = std::strchr(Entry->Text, ',');
  if (!comma) return;
  bool channel = false;
  const char* digits = nullptr;  // the run of digits being read
  // A run of digits is a count or a channel read whole: one that does not fit is refused
  // (the watch shows why), never cut to its low bits.
  auto endNumber = [&](const char* End) {
    if (!digits) return;
    uint64_t number = 0;
    const std::string_view run(digits, size_t(End - digits));
    digits = nullptr;
    if (ReadNumberWord(run, 10, channel ? 255 : 0xFFFFFFFFu, &number)) {
      if (channel)
        Entry->Channel = uint8_t(number);
      else
        Entry->Repeat = uint32_t(number);
      return;
    }
    std::snprintf(Entry->ErrorText, sizeof Entry->ErrorText, "%s %.*s%s does not fit (at most %s)",
                  channel ? "Channel" : "Count", int(std::min<size_t>(run.size(), 20)), run.data(),
                  run.size() > 20 ? "..." : "", channel ? "255" : "4294967295");
    Entry->Result = 0;
  };
  char* p = comma + 1;
  for (; *p; ++p) {
    *p = char(std::tolower(static_cast<unsigned char>(*p)));
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (!digits) digits = p;
      continue;
    }
    endNumber(p);
    switch (c) {
      case '#': case '*': case '@': Entry->PointerMode = c; break;
      case 'b': case 'c': case 'd': case 'h': case 'u': Entry->Format = c; break;
      case 'l': case 'w': Entry->ItemSize = c; break;
      case 'g':
        Entry->Channel = 1;
        channel = true;
        break;
      default: break;
    }
  }
  endNumber(p);
  // RepeatAsked keeps the count from before the clamp: "x,d100" asks for 100 while Repeat drops to
  // 33. RebuildWatchTree passes the asked count on as the item's PointerCount.
  Entry->RepeatAsked = Entry->Repeat;
  if (Entry->Format == 'c' && Entry->ItemSize == 'l') Entry->ItemSize = 'w';
  Entry->Repeat = std::min(Entry->Repeat, MaxRepeat(Entry->Format, Entry->ItemSize));
}

void ParseWatch(ZvWatchEntry* Entry, int Mode) {
  Entry->Result = 0;
  Entry->Location = {CodeSpace, ZvConfig.MaxAddress};
  Entry->Repeat = 1;
  Entry->RepeatAsked = 0;
  Entry->Format = 'h';
  Entry->ItemSize = 'b';
  Entry->PointerMode = 0;
  Entry->Channel = 0;
  Entry->ErrorText[0] = 0;
  Entry->Text[kWatchTextMax] = 0;

  SdbLocation location(int32_t(CodeSpace), ZvConfig.MaxAddress);
  SdbSymbol symbol{};
  uint8_t qualified = 0;
  char error[kAddrErrorSize] = {};
  const int result = ParseAddress(Entry->Text, &location, Mode, &symbol, &qualified, error);
  CopyBounded(Entry->ErrorText, sizeof Entry->ErrorText, error);
  Entry->Result = result == kAddrFound || result == kAddrAmbiguous ? result : 0;
  if (Entry->Result == kAddrFound) {
    // The expression (up to the options after ',') is read whole, in a space the CPU has:
    // "20000020 8" or a NUL inside is no watch of 20000020.
    const char* text = Entry->Text;
    const std::string_view expression(text, std::strcspn(text, ","));
    std::string refusal;
    // ParseAddress found an address, but this second parse must accept the whole expression too. A
    // refusal that starts with "Ambiguous" is ignored, because the first parse has already settled
    // on a candidate.
    if (!ParseTargetRange(expression, RangeRules{}, kResolveSilent, nullptr, &refusal) &&
        refusal.rfind("Ambiguous", 0) != 0) {
      CopyBounded(Entry->ErrorText, sizeof Entry->ErrorText, refusal.c_str());
      Entry->Result = 0;
    }
  }
  if (Entry->Result == kAddrFound) Entry->Location = {uint32_t(location.Kind), location.Value};
  if (Entry->Result == kAddrFound && symbol.Module) {
    const char* name = SdbSymbolName(&symbol, false);
    if (name && *name) {
      FixSymbolCase(Entry->Text, sizeof Entry->Text, name);
      if (qualified)
        ReplaceWithQualifiedName(Entry->Text, sizeof Entry->Text, name, QualifiedSymbolName(&symbol).c_str());
    }
  }
  // Runs after the renaming above, which may shift the comma, and also for a watch that did not
  // resolve. It can still set Result to 0.
  DecodeWatchOptions(Entry);
}

void ReparseAllWatches() {
  for (int i = 0; i < WatchTable.Count; ++i) ParseWatch(&WatchTable.Entries[i], 2);
  const uint32_t mode = ZvConfig.WatchLayout.Sorting;
  if (mode < 1 || mode > 4) return;
  // Whole entries are swapped, so a pointer to an entry may name another watch after this.
  std::sort(WatchTable.Entries, WatchTable.Entries + WatchTable.Count,
            [mode](const ZvWatchEntry& A, const ZvWatchEntry& B) { return Before(A, B, mode); });
}

// Stores the text alone; the other fields keep what the slot held before, so ParseWatch has to run
// before they are used.
bool AppendWatchText(const char* Text) {
  if (WatchTable.Count >= kWatchTableSize) return false;
  ZvWatchEntry& e = WatchTable.Entries[WatchTable.Count++];
  CopyBounded(e.Text, sizeof e.Text, Text);
  return true;
}

void AddWatch(const char* Text, int Mode) {
  if (WatchTable.Count >= kWatchTableSize) {
    ZvPrint("All watches in use.\n");
    return;
  }
  AppendWatchText(Text);
  // The rebuild below parses the text again with Mode 2, so a choice made here under Mode 1
  // carries over as far as it was written into the text as a qualified name.
  ParseWatch(&WatchTable.Entries[WatchTable.Count - 1], Mode);
  if (WatchWindow) RebuildWatchTree();
}

void AddWatchForSymbol(const SdbSymbol* Symbol) {
  const std::string text = Symbol ? QualifiedSymbolName(Symbol) : std::string();
  if (!text.empty()) AddWatch(text.c_str(), 2);
}

bool RemoveWatch(int Index) {
  if (Index < 0 || Index >= WatchTable.Count || Index >= kWatchTableSize) return false;
  // Moves the unused slots too, and the last one is then emptied by hand. Tree items that point at
  // entries are out of step until the tree is rebuilt.
  for (int i = Index; i + 1 < kWatchTableSize; ++i) WatchTable.Entries[i] = WatchTable.Entries[i + 1];
  WatchTable.Entries[kWatchTableSize - 1].Text[0] = 0;
  WatchTable.Count = std::max(0, WatchTable.Count - 1);
  return true;
}

std::vector<std::string> ListWatchTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < WatchTable.Count; ++i) texts.emplace_back(WatchTable.Entries[i].Text);
  return texts;
}

bool ResolveWatchItem(ZvWatchItem* Item) {
  const QByteArray name = Item->Name.section(',', 0, 0).toLocal8Bit();
  SdbSymbol record{};
  char error[kAddrErrorSize] = {};
  // An expression that resolves without a symbol module, or not at all, answers false, and
  // RebuildWatchTree then shows it as a raw watch through its entry.
  if (ResolveSymbolName(&record, name.constData(), 2, nullptr, error) != kAddrFound || !record.Module) {
    Item->ValueText = QString::asprintf("SDB error@%u", 704u);
    return false;
  }
  Item->SymbolRecord = record;
  Item->Symbol = &Item->SymbolRecord;
  Item->Location = SdbLocation(record.Kind, record.Value);
  if (record.Kind == kLocRelocatable) {
    const CpuLocation at = TargetSeams.RelToTargetAddress(CpuLocation{record.Kind, record.Value});
    Item->Location = SdbLocation(at.Space, at.Address);
  }
  Item->TypeIndex = uint32_t(record.Type);
  return true;
}
