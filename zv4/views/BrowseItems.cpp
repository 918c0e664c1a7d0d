/*
 * Builds the rows of the symbol browser's trees from the symbol databases, one class of row for
 * each kind of record. A constructor writes the row's text and tool tip, and as a rule forces an
 * expansion arrow. The children are created on the first Expand, so a large database costs little
 * until it is opened, and State records that this has happened. Focus turns a chosen row into a
 * focus broadcast with the browser as sender. Rows keep plain pointers to database records, so
 * they must be gone before those records are released.
 */
#include "BrowseItems.h"

#include <QIcon>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZvFocus.h"
#include "ZvHelpers.h"
#include "OutsideTextView.h"
#include "ZvPreferences.h"
#include "ZvWidgets.h"

// Path of the main source of the file last focused in the browser, either directly or through one
// of its symbol rows. ZvFileItem::RememberFile writes it, and a module without a main source
// leaves the old value standing.
std::string RememberedFile;

namespace {
// Counts every ZvLeafItem made and is never set back here, so serial numbers follow the order of
// creation across all trees.
uint64_t g_Serial = 0;

// The format attribute lets the compiler check the arguments against the format, as it does for
// printf.
QString Printf(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 bytes is cut off. The bytes are read in the local 8-bit encoding, which is why
// names and paths can be passed as plain %s arguments.
QString Printf(const char* Format, ...) {
  char b[1024];
  va_list a;
  va_start(a, Format);
  std::vsnprintf(b, sizeof b, Format, a);
  va_end(a);
  return QString::fromLocal8Bit(b);
}

// The returned pointer holds its text only until the eighth later call, which reuses the same
// buffer. Use it within one expression or a few lines, and copy it to keep it longer.
const char* Loc(int32_t Kind, uint32_t Value) {
  // rotating buffers: a line uses at most a few location texts at once
  static char b[8][40];
  static int next = 0;
  char* out = b[next];
  next = (next + 1) % 8;
  SdbLocation l(Kind, Value);
  SdbFormatLocation(out, &l, false);
  return out;
}

// Keeps a null name out of a %s argument by giving a substitute text.
const char* Or(const char* Text, const char* Else) { return Text ? Text : Else; }

// Without a database the result is an empty string, not null, so it can go straight into a %s
// argument.
const char* Name(SdbDatabase* Db, int32_t Index, bool Qualified) {
  return Db ? SdbNameText(&Db->Names, Index, Qualified) : "";
}

// Without HasTo the To argument is ignored and f.To keeps its default, so a caller may pass any
// value for it.
ZvFocus BrowserRange(bool Double, int32_t Kind, uint32_t From, bool HasTo, uint32_t To) {
  ZvFocus f;
  f.Sender = FocusSender::Browser;
  f.Type = Double ? FocusType::Double : FocusType::Selected;
  f.From = SdbLocation(Kind, From);
  if (HasTo) f.To = SdbLocation(Kind, To);
  f.RestoreFocus = 1;
  return f;
}

// The trailing space is there for ZvImageItem, which may append "(relocatable)" to the same line.
QString VersionText(SdbDatabase* Db) {
  return Printf("%s\n%s %u.%u.%u ", Db->Path, Or(SdbFormatName(Db->Format), ""), Db->Version[0], Db->Version[1],
                Db->Version[2]);
}
}  // namespace

// Returns a copy, so callers outside this code are not bound by the reuse of Loc's buffers.
std::string LocationText(int32_t Kind, uint32_t Value) { return Loc(Kind, Value); }

// ---------------------------------------------------------------------------------------
// Tree and base item

void ZvSortedTree::BeginUpdate() {
  // Calls nest: only the outermost BeginUpdate stops repainting, and only its matching EndUpdate
  // starts it again. A fill that triggers another fill therefore causes a single repaint.
  if (HoldDepth++ == 0) setUpdatesEnabled(false);
}

void ZvSortedTree::EndUpdate() {
  // The test for a positive depth makes a surplus EndUpdate harmless; the counter can't go below
  // zero and upset the next pair.
  if (HoldDepth > 0 && --HoldDepth == 0) setUpdatesEnabled(true);
}

ZvLeafItem::ZvLeafItem() : QTreeWidgetItem(UserType), Serial(++g_Serial) {}
ZvLeafItem::ZvLeafItem(const QString& Text, const QString& ToolTip) : ZvLeafItem() {
  setText(0, Text);
  if (!ToolTip.isEmpty()) setToolTip(0, ZvTextTip(ToolTip));
}

// With SortMode 0 rows keep the order in which they were created, which is the order of the
// database index or list they came from. In other modes, or while the row is in no tree, the texts
// are compared.
bool ZvLeafItem::operator<(const QTreeWidgetItem& Other) const {
  auto* tree = dynamic_cast<ZvSortedTree*>(treeWidget());
  if (tree && tree->SortMode == 0) {
    auto* o = dynamic_cast<const ZvLeafItem*>(&Other);
    // A row of another class has no serial number, so this row is never placed before it.
    return o ? Serial < o->Serial : false;
  }
  return text(0) < Other.text(0);
}

template <class F>
void ZvLeafItem::Populate(F Fill) {
  // State 0 means not filled yet. It is set to 2 before Fill runs, so neither a later expansion
  // nor one raised during the fill adds the children twice.
  if (State != 0) return;
  State = 2;
  ZvSortedTree* tree = Tree();
  if (tree) tree->BeginUpdate();
  Fill();
  // The arrow was forced while the children were unknown. From here it depends on the real
  // children, so a group that turned out empty loses it.
  setChildIndicatorPolicy(DontShowIndicatorWhenChildless);
  if (tree) tree->EndUpdate();
}

ZvGroupItem::ZvGroupItem(const char* Text) : ZvLeafItem(Text) { setChildIndicatorPolicy(ShowIndicator); }
// The derived class supplies Fill; Populate makes sure that it runs only once.
void ZvGroupItem::Expand() {
  Populate([this] { Fill(); });
}

// ---------------------------------------------------------------------------------------
// Images tab

ZvImageItem::ZvImageItem(SdbDatabase* Db) : ZvLeafItem(SdbImageName(Db)), Object(Db) {
  QString tip = VersionText(Db);
  if (Db->Flags & 1) tip += "(relocatable)";
  // With no root record the tip falls back to a flat address space, little-endian and a 4-byte
  // int.
  const int32_t space = g_SdbRoot ? g_SdbRoot->AddressSpace : 0;
  switch (space) {
    case 0: tip += "\nFlat address space, "; break;
    case 1: tip += "\nSegmented address space, "; break;
    case 2: tip += "\nBanked address space, "; break;
    default: tip += Printf("\n0x%X address space, ", unsigned(space)); break;
  }
  tip += g_SdbRoot && g_SdbRoot->BigEndian ? "big-endian." : "little-endian.";
  tip += Printf("\nsizeof(int): %u bytes.", unsigned(g_SdbRoot ? g_SdbRoot->IntSize : 4));
  setToolTip(0, ZvTextTip(tip));
  // These groups are cheap to create here because each reads its records only when it is first
  // expanded.
  addChild(new ZvModulesItem(Db));
  addChild(new ZvTypesNameItem(Db));
  addChild(new ZvSymsAdrItem(Db));
  addChild(new ZvSymsNameItem(Db));
  addChild(new ZvSegmentsItem(Db));
  addChild(new ZvXrefsAdrItem(Db));
  addChild(new ZvCtxBlocksItem(Db));
  addChild(new ZvCodeInfosItem(Db));
  addChild(new ZvCodeRangesItem(Db));
}

ZvModulesItem::ZvModulesItem(SdbDatabase* O) : ZvGroupItem("[Modules]"), Object(O) {}
void ZvModulesItem::Fill() {
  for (SdbModule* m = Object->FirstModule; m; m = m->NextModule) addChild(new ZvModuleItem(m));
}

ZvModuleItem::ZvModuleItem(SdbModule* M) : ZvLeafItem(QString::fromLocal8Bit(M->Name)), Object(M) {
  QString tip = Printf("Language: %s", Or(SdbLanguageName(M->Language), "Unknown"));
  // MainSource is an index into the module's sources. If it has no entry, SourceAt gives null and
  // the tip has no file line.
  if (SdbSource* s = M->SourceAt(M->MainSource)) tip += Printf("\nFile: %s", s->Path);
  setToolTip(0, ZvTextTip(tip));
  setChildIndicatorPolicy(ShowIndicator);
}
void ZvModuleItem::Expand() {
  // Guards against adding the four groups again on a second expansion; the records behind them are
  // still read only when each group is opened.
  if (State == 0) {
    addChild(new ZvSourcesItem(Object));
    addChild(new ZvCodesItem(Object));
    addChild(new ZvSymbolsItem(Object));
    addChild(new ZvXrefsItem(Object));
  }
  State = 2;
}

ZvSourcesItem::ZvSourcesItem(SdbModule* O) : ZvGroupItem("[Sources]"), Object(O) {}
void ZvSourcesItem::Fill() {
  // There is no count to go by: the first index for which SourceAt gives null ends the list. The
  // index in the tool tip is the one that symbols and cross references use to name their source.
  for (int32_t i = 0;; ++i) {
    SdbSource* s = Object->SourceAt(i);
    if (!s) break;
    addChild(new ZvLeafItem(QString::fromLocal8Bit(s->Path),
                            Printf("%04u%02u%02u %02u:%02u:%02u\nFile index %u=0x%X", unsigned(s->Year), s->Month,
                                   s->Day, s->Hour, s->Minute, s->Second, unsigned(i), unsigned(i))));
  }
}

ZvCodesItem::ZvCodesItem(SdbModule* O) : ZvGroupItem("[Codes]"), Object(O) {}
void ZvCodesItem::Fill() {
  SdbIdx& idx = Object->CodeIdx;
  // The walk yields slots of the index, not records: p points at a stored pointer, hence the cast
  // of *p. Null from First or Next ends it, so an empty index adds no rows. The other index walks
  // here work the same way.
  for (void** p = idx.First(); p; p = idx.Next(p)) {
    auto* c = static_cast<SdbCode*>(*p);
    // The end shown is the last byte, not the one after it: address 0x100 with length 0x20 ends at
    // 0x11F.
    addChild(new ZvLeafItem(Printf("%s..%s (0x%X)", Loc(c->Kind, c->Address), Loc(c->Kind, c->Address + c->Length - 1),
                                   c->Length)));
  }
}

ZvSymbolsItem::ZvSymbolsItem(SdbModule* O) : ZvGroupItem("[Symbols]"), Object(O) {}
void ZvSymbolsItem::Fill() {
  SdbIdx& idx = Object->SymIdx;
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvSymbolItem(static_cast<SdbSymbol*>(*p), false));
}

ZvXrefsItem::ZvXrefsItem(SdbModule* O) : ZvGroupItem("[Cross references]"), Object(O) {}
void ZvXrefsItem::Fill() {
  SdbIdx& idx = Object->XrefLineIdx;
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvXrefItem(static_cast<SdbXref*>(*p)));
}

ZvTypesNameItem::ZvTypesNameItem(SdbDatabase* O) : ZvGroupItem("[Types by name]"), Object(O) {}
void ZvTypesNameItem::Fill() {
  SdbTypeNames& names = Object->TypeNames;
  // The names are sorted on first use, and this must come before the loop because At reads them by
  // position.
  if (!names.Sorted) names.Sort();
  for (int32_t i = 0; i < names.Count(); ++i) addChild(new ZvTypeNameItem(Object, names.At(i)));
}

ZvTypeNameItem::ZvTypeNameItem(SdbDatabase* Db, SdbTypeNameEntry* E)
    : ZvLeafItem(QString::fromLocal8Bit(Name(Db, E->Name, false))), Object(Db), Entry(E) {
  setChildIndicatorPolicy(ShowIndicator);
}
void ZvTypeNameItem::Expand() {
  if (State == 0) {
    // The type row gets only its own text here; its children are made when it is expanded in turn.
    // Symbol and context symbol rows build their type the same way.
    auto* t = new ZvTypeItem(Object, Entry->Type);
    DescribeType(t, true);
    addChild(t);
  }
  State = 2;
}

ZvSymsAdrItem::ZvSymsAdrItem(SdbDatabase* O) : ZvGroupItem("[Symbols by address]"), Object(O) {}
void ZvSymsAdrItem::Fill() {
  SdbIdx& idx = Object->SymAdrIdx;
  // The flag puts the location before the name, so that the text starts with what this list is
  // ordered by.
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvSymbolItem(static_cast<SdbSymbol*>(*p), true));
}

ZvSymsNameItem::ZvSymsNameItem(SdbDatabase* O) : ZvGroupItem("[Symbols by name]"), Object(O) {}
void ZvSymsNameItem::Fill() {
  SdbIdx& idx = Object->SymNameIdx;
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvSymbolItem(static_cast<SdbSymbol*>(*p), false));
}

ZvSymbolItem::ZvSymbolItem(SdbSymbol* S, bool LocationFirst) : Object(S) {
  // The buffer is still valid when the tip reuses it below, since only one further Loc call comes
  // between.
  const char* loc = Loc(S->Kind, S->Value);
  if (LocationFirst)
    setText(0, Printf("%s %s", loc, SdbSymbolName(S, true)));
  else
    setText(0, Printf("%s %s", SdbSymbolName(S, false), loc));
  const uint32_t size = SdbSymbolSize(S);
  QString tip = Printf("%s..%s (%X)\n", loc, Loc(S->Kind, S->Value + size - 1), size);
  // A symbol without a module, or whose source index has no entry, gets a tip with the address
  // range alone.
  if (SdbSource* src = S->Module ? S->Module->SourceAt(S->Source) : nullptr)
    tip += Printf("%s %u:%u-%u:%u", src->Path, S->Line, S->Column, S->EndLine, S->EndColumn);
  setToolTip(0, ZvTextTip(tip));
  setChildIndicatorPolicy(ShowIndicator);
}
void ZvSymbolItem::Expand() {
  if (State == 0) {
    auto* t = new ZvTypeItem(SdbSymbolDatabase(Object), Object->Type);
    DescribeType(t, true);
    addChild(t);
  }
  State = 2;
}
// The broadcast carries the symbol itself, not just an address. The parent row is then asked to
// remember its file.
void ZvSymbolItem::Focus(bool Double) {
  ZvNotifyFocusSymbol(FocusSender::Browser, Double ? FocusType::Double : FocusType::Selected, Object);
  if (auto* p = dynamic_cast<ZvLeafItem*>(parent())) p->RememberFile();
}

ZvSegmentsItem::ZvSegmentsItem(SdbDatabase* O) : ZvGroupItem("[Segments]"), Object(O) {}
void ZvSegmentsItem::Fill() {
  for (SdbSegment* s : Object->Segments) addChild(new ZvSegmentItem(s));
}

ZvSegmentItem::ZvSegmentItem(SdbSegment* S) : ZvLeafItem(QString::fromLocal8Bit(S->Name)), Object(S) {
  // The low five bits of Flags give the memory type and the next two the relocation; bit 7 marks
  // an overlay. Flags 0xA3 gives type 3, relocation 1 and overlay.
  const int32_t type = S->Flags & 0x1F, reloc = (S->Flags >> 5) & 3;
  char t[16], r[16];
  // The hexadecimal texts stand in when the library has no name for the value.
  std::snprintf(t, sizeof t, "0x%X", unsigned(type));
  std::snprintf(r, sizeof r, "0x%X", unsigned(reloc));
  QString tip = Printf("%s, %s", Or(SdbMemoryTypeName(type), t), Or(SdbRelocationName(reloc), r));
  if (S->Flags & 0x80) tip += ", overlay";
  if (S->Value & 1) tip += ", banked";
  if (S->Value & 2) tip += ", absolute";
  setToolTip(0, ZvTextTip(tip));
  setChildIndicatorPolicy(ShowIndicator);
}
void ZvSegmentItem::Expand() {
  Populate([this] {
    // An empty range shows its start as its end too, because Address - 1 would lie before the
    // range.
    for (const SdbRange& r : Object->Ranges)
      addChild(new ZvLeafItem(Printf("%s..%s (0x%X)", Loc(r.Kind, r.Address),
                                     Loc(r.Kind, r.Size ? r.Address + r.Size - 1 : r.Address), r.Size)));
  });
}

ZvXrefsAdrItem::ZvXrefsAdrItem(SdbDatabase* O) : ZvGroupItem("[Cross references]"), Object(O) {}
void ZvXrefsAdrItem::Fill() {
  SdbIdx& idx = Object->XrefAdrIdx;
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvXrefItem(static_cast<SdbXref*>(*p)));
}

ZvXrefItem::ZvXrefItem(SdbXref* X) : Object(X) {
  QString text = Printf("%s ", Loc(X->Kind, X->Address));
  SdbModule* module = SdbXrefModule(X);
  SdbSource* src = module ? module->SourceAt(X->Source) : nullptr;
  if (src) {
    const char* name = src->Path;
    // Leaves name after the last slash or backslash, so paths of either style are cut to the file
    // name; a path with neither is shown whole. The full path goes into the tool tip.
    for (const char* q = src->Path; *q; ++q)
      if (*q == '/' || *q == '\\') name = q + 1;
    text += Printf("%s ", name);
  }
  // A reference within one line reads like 12:3..9, one over several lines like 12:3-14:1.
  if (X->Line == X->EndLine)
    text += Printf("%u:%u..%u", X->Line, X->Column, X->EndColumn);
  else
    text += Printf("%u:%u-%u:%u", X->Line, X->Column, X->EndLine, X->EndColumn);
  setText(0, text);
  QString tip = Printf("%s\n", module ? module->Name : "");
  if (src) tip += Printf("%s\n", src->Path);
  tip += Or(SdbStatementName(X->Statement), "");
  setToolTip(0, ZvTextTip(tip));
}
// A cross reference has no children, so expanding it only records the state and lets the arrow
// disappear.
void ZvXrefItem::Expand() {
  State = 2;
  setChildIndicatorPolicy(DontShowIndicatorWhenChildless);
}
void ZvXrefItem::Focus(bool Double) {
  ZvFocus f = BrowserRange(Double, Object->Kind, Object->Address, false, 0);
  ZvNotifyFocusRange(f);
}

ZvCtxBlocksItem::ZvCtxBlocksItem(SdbDatabase* O) : ZvGroupItem("[Context symbols]"), Object(O) {}
void ZvCtxBlocksItem::Fill() {
  SdbIdx& idx = Object->CtxBlockIdx;
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvCtxBlockItem(static_cast<SdbCtxBlock*>(*p)));
}

ZvCtxBlockItem::ZvCtxBlockItem(SdbCtxBlock* B) : Object(B) {
  setText(0, Printf("%s %s ", Loc(B->Kind, B->Address), Name(B->Parent, B->Name, true)));
  // Both lists can be tested here without walking them, so a block with neither symbols nor nested
  // blocks gets no arrow from the start.
  setChildIndicatorPolicy(B->FirstChild || B->FirstSym ? ShowIndicator : DontShowIndicatorWhenChildless);
}
void ZvCtxBlockItem::Expand() {
  Populate([this] {
    // Symbols come before nested blocks. Only one level is built; each nested block fills itself
    // when it is expanded.
    for (SdbCtxSym* s = Object->FirstSym; s; s = s->Next) addChild(new ZvCtxSymItem(s));
    for (SdbCtxBlock* b = Object->FirstChild; b; b = b->NextSibling) addChild(new ZvCtxBlockItem(b));
  });
}
void ZvCtxBlockItem::Focus(bool Double) {
  ZvFocus f = BrowserRange(Double, Object->Kind, Object->Address, false, 0);
  ZvNotifyFocusRange(f);
}

ZvCtxSymItem::ZvCtxSymItem(SdbCtxSym* S) : Object(S) {
  // A nonzero Extent gives a range of code addresses with an inclusive end; zero gives the start
  // address alone. The symbol's own location follows after the name.
  QString text = S->Extent ? Printf("%s..%s ", Loc(S->CodeKind, S->Start), Loc(S->CodeKind, S->Start + S->Extent - 1))
                           : Printf("%s ", Loc(S->CodeKind, S->Start));
  text += Printf("%s ", Name(SdbCtxSymDatabase(S), S->Name, true));
  text += Printf("%s ", Loc(S->LocKind, S->LocValue));
  setText(0, text);
  setChildIndicatorPolicy(ShowIndicator);
}
void ZvCtxSymItem::Expand() {
  if (State == 0) {
    auto* t = new ZvTypeItem(SdbCtxSymDatabase(Object), Object->Type);
    DescribeType(t, true);
    addChild(t);
  }
  State = 2;
}
void ZvCtxSymItem::Focus(bool Double) {
  ZvFocus f = BrowserRange(Double, Object->CodeKind, Object->Start, false, 0);
  ZvNotifyFocusRange(f);
}

ZvCodeInfosItem::ZvCodeInfosItem(SdbDatabase* O) : ZvGroupItem("[Code info]"), Object(O) {}
void ZvCodeInfosItem::Fill() {
  SdbIdx& idx = Object->CodeInfoIdx;
  for (void** p = idx.First(); p; p = idx.Next(p)) addChild(new ZvCodeInfoItem(static_cast<SdbCodeInfo*>(*p)));
}

ZvCodeInfoItem::ZvCodeInfoItem(SdbCodeInfo* C) : Object(C) {
  QString text = Printf("%s", Loc(C->Kind, C->Address));
  // An entry of size 0 shows no end address, but its size is still printed after the colon.
  if (C->Size) text += Printf("..%s", Loc(C->Kind, C->Address + C->Size - 1));
  text += Printf(":%X ", C->Size);
  text += C->Info == 1 ? QString("Code") : C->Info == 7 ? QString("Const") : Printf("0x%X", unsigned(C->Info));
  setText(0, text);
}
void ZvCodeInfoItem::Expand() {
  State = 2;
  setChildIndicatorPolicy(DontShowIndicatorWhenChildless);
}
void ZvCodeInfoItem::Focus(bool Double) {
  // For size 0 the end computed here would lie before the start, but HasTo is then false and
  // BrowserRange ignores it.
  ZvFocus f = BrowserRange(Double, Object->Kind, Object->Address, Object->Size != 0, Object->Address + Object->Size - 1);
  ZvNotifyFocusRange(f);
}

// Joins the code pieces of all modules into unbroken ranges. Pieces at 0x100 (length 0x20), 0x120
// (0x10) and 0x200 (8) give 0x100..0x12F with size 30, 0x200..0x207 with size 8, and a total of
// 38, all in hexadecimal. A database without code gives no lines, not even a total.
std::vector<std::string> CodeRangeLines(SdbDatabase* Db) {
  struct Chunk {
    int32_t Kind;
    uint32_t Address, Length;
  };
  std::vector<Chunk> all;
  for (SdbModule* m = Db->FirstModule; m; m = m->NextModule)
    for (void** p = m->CodeIdx.First(); p; p = m->CodeIdx.Next(p)) {
      auto* c = static_cast<SdbCode*>(*p);
      all.push_back({c->Kind, c->Address, c->Length});
    }
  std::vector<std::string> lines;
  if (all.empty()) return lines;
  // The merge below compares a piece only with the range just before it, so pieces must be in
  // order of kind and address. Pieces that tie keep their module order.
  std::stable_sort(all.begin(), all.end(), [](const Chunk& A, const Chunk& B) {
    return A.Kind != B.Kind ? A.Kind < B.Kind : A.Address < B.Address;
  });
  uint64_t total = 0;
  auto close = [&](const Chunk& R) {
    char b[100];
    std::snprintf(b, sizeof b, "%s..%s (%X)", Loc(R.Kind, R.Address), Loc(R.Kind, R.Address + R.Length - 1), R.Length);
    lines.push_back(b);
  };
  Chunk range = all[0];
  total += all[0].Length;
  for (size_t i = 1; i < all.size(); ++i) {
    const Chunk& c = all[i];
    total += c.Length;
    // Only a piece of the same kind that starts exactly where the range ends extends it. A gap or
    // an overlap starts a new range, and the total still counts each piece in full.
    if (c.Kind == range.Kind && c.Address == range.Address + range.Length) {
      range.Length += c.Length;
      continue;
    }
    close(range);
    range = c;
  }
  // The loop writes a range only when the next one begins, so the last one is still open here.
  close(range);
  char b[100];
  const uint32_t t = uint32_t(total);
  std::snprintf(b, sizeof b, "Total %X (%s)", t, FormatSize(t).c_str());
  lines.push_back(b);
  return lines;
}

ZvCodeRangesItem::ZvCodeRangesItem(SdbDatabase* O) : ZvGroupItem("[Code ranges]"), Object(O) {}
void ZvCodeRangesItem::Fill() {
  // These are plain tree items: they have no serial number and take no part in Expand or Focus.
  for (const std::string& line : CodeRangeLines(Object))
    addChild(new QTreeWidgetItem(QStringList{QString::fromLocal8Bit(line.c_str())}));
}

// ---------------------------------------------------------------------------------------
// Files tab

ZvFileImageItem::ZvFileImageItem(SdbDatabase* Db) : ZvLeafItem(SdbImageName(Db), VersionText(Db)), Object(Db) {}

ZvDirItem::ZvDirItem(const QString& Name) : ZvLeafItem(Name) {
  // For a directory State tells closed (1) from open (2), not whether it has been filled; its
  // children are not created by Expand.
  State = 1;
  setIcon(0, QIcon(":/folder_closed_16x16.ico"));
}
void ZvDirItem::Expand() {
  State = 2;
  setIcon(0, QIcon(":/folder_open_16x16.ico"));
  // A directory that holds nothing but another directory opens that one too, which spares the user
  // a click on each level of a deep path.
  if (childCount() == 1)
    if (auto* only = dynamic_cast<ZvDirItem*>(child(0)); only && !only->isExpanded()) only->setExpanded(true);
}
void ZvDirItem::Collapse() {
  State = 1;
  setIcon(0, QIcon(":/folder_closed_16x16.ico"));
}

ZvFileItem::ZvFileItem(SdbModule* M, const QString& Text) : ZvLeafItem(Text), Object(M) {
  const int32_t n = M->SymIdx.Count();
  setToolTip(0, Printf("%u symbols", unsigned(n)));
  // A file with 1000 or more symbols isn't filled by expanding it until a double click has lifted
  // the limit in Focus. Here Populate is a flag that hides the base class's template of the same
  // name.
  Populate = n < 1000;
  setIcon(0, SourceFileIcon(M->Language));
  setChildIndicatorPolicy(n ? ShowIndicator : DontShowIndicatorWhenChildless);
}
void ZvFileItem::Expand() {
  if (!Populate) return;
  const bool show = ZvPreferences.FileTreeFlags & kFileTreeCompilerSymbols;
  // The rows exist already, so only the visibility of the compiler symbols is brought into line
  // with the preference, which may have changed since the fill.
  if (State == 2) {
    SetCompilerSymbolsVisible(this, show);
    return;
  }
  State = 2;
  if (childCount() == 0) {
    ZvSortedTree* tree = Tree();
    if (tree) tree->BeginUpdate();
    SdbIdx& idx = Object->SymIdx;
    for (void** p = idx.First(); p; p = idx.Next(p)) {
      auto* item = new ZvFileSymItem(static_cast<SdbSymbol*>(*p));
      addChild(item);
      // The row is hidden only after addChild, because Qt ignores setHidden on an item that is not
      // yet in a tree.
      if (item->Compiler && !show) item->setHidden(true);
    }
    setChildIndicatorPolicy(DontShowIndicatorWhenChildless);
    if (tree) tree->EndUpdate();
  }
}
void ZvFileItem::Focus(bool Double) {
  // Sets the flag only; the symbols are added by the next Expand.
  if (Double) Populate = true;
  ZvNotifyFocusModule(FocusSender::Browser, Double ? FocusType::Double : FocusType::Selected, Object);
  RememberFile();
}
void ZvFileItem::RememberFile() {
  if (SdbSource* s = Object->SourceAt(Object->MainSource)) RememberedFile = s->Path;
}

ZvFileSymItem::ZvFileSymItem(SdbSymbol* S) : Object(S) {
  const char* name = SdbSymbolName(S, false);
  if (name && *name) setText(0, QString::fromLocal8Bit(name));
  // A leading '?' in the name marks the symbol as one that the compiler symbols preference can
  // hide.
  Compiler = name && name[0] == '?';
  setToolTip(0, Printf("0x%s", Loc(S->Kind, S->Value)));
  // Class selects the icon and is also the first sort key in operator<.
  Class = SdbSymbolClass(S);
  setIcon(0, QIcon(Class == 31   ? ":/Symbol3_16x16.ico"
                   : Class == 32 ? ":/Function2_16x16.ico"
                                 : ":/Symbol1_16x16.ico"));
}
// In mode 0 rows stay in creation order. Otherwise they are grouped by Class, then ordered by kind
// and value in mode 2 and by name in the other modes. A row outside a tree is compared as in mode
// 1.
bool ZvFileSymItem::operator<(const QTreeWidgetItem& Other) const {
  auto* tree = dynamic_cast<ZvSortedTree*>(treeWidget());
  const int mode = tree ? tree->SortMode : 1;
  if (mode == 0) return ZvLeafItem::operator<(Other);
  if (auto* o = dynamic_cast<const ZvFileSymItem*>(&Other)) {
    if (Class != o->Class) return Class < o->Class;
    if (mode == 2) {
      if (Object->Kind != o->Object->Kind) return Object->Kind < o->Object->Kind;
      if (Object->Value != o->Object->Value) return Object->Value < o->Object->Value;
      // Symbols at the same location compare as equal both ways, as a sort requires.
      return false;
    }
  }
  return text(0) < Other.text(0);
}
void ZvFileSymItem::Focus(bool Double) {
  ZvNotifyFocusSymbol(FocusSender::Browser, Double ? FocusType::Double : FocusType::Selected, Object);
  // The parent is the ZvFileItem, so choosing a symbol remembers the file it is listed under.
  if (auto* p = dynamic_cast<ZvLeafItem*>(parent())) p->RememberFile();
}

// Reaches only rows that already exist. A file that is filled later reads the preference itself in
// ZvFileItem::Expand.
void SetCompilerSymbolsVisible(QTreeWidgetItem* Item, bool Show) {
  if (!Item) return;
  for (int i = 0; i < Item->childCount(); ++i) {
    QTreeWidgetItem* c = Item->child(i);
    if (auto* s = dynamic_cast<ZvFileSymItem*>(c)) {
      if (s->Compiler) s->setHidden(!Show);
      continue;
    }
    SetCompilerSymbolsVisible(c, Show);
  }
}

// ---------------------------------------------------------------------------------------
// Types

std::string AttributeFlagsText(uint32_t Flags) {
  // No flags give an empty text rather than empty brackets. Known bits become words, each with its
  // comma, and what is left follows as one hexadecimal number: 0x11 gives "(const,0x10)".
  if (!Flags) return "";
  static const std::pair<uint32_t, const char*> bits[] = {
      {0x1, "const,"},       {0x2, "volatile,"},     {0x4, "restrict,"},
      {0x8, "writeonly,"},   {0x10000, "trap,"},     {0x20000, "monitor,"},
      {0x40000, "interrupt,"}, {0x80000, "prototyped,"}, {0x100000, "varargs,"},
      {0x200000, "MemberOfConstObject,"}, {0x400000, "MemberOfVolatileObject,"}, {0x800000, "Compressed,"}};
  std::string s = "(";
  for (auto [bit, text] : bits)
    if (Flags & bit) {
      s += text;
      Flags &= ~bit;
    }
  if (Flags) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", Flags);
    s += b;
  }
  return s + ")";
}

ZvTypeItem::ZvTypeItem(SdbDatabase* Db, int32_t Index) : Object(Db), TypeIndex(Index) {
  // In a database without memory attributes (ELF), a qualifier record that carries no flags
  // either (the readers' record of a variable) says nothing: the item shows its base.
  if (!Db || Db->MemInfoCount() != 0) return;
  // W[1] is the index of the base type. The limit of 20 steps ends the walk even if the records
  // refer to each other in a circle.
  for (int hops = 0; hops < 20; ++hops) {
    const SdbType* t = SdbTypeAt(&Db->Types, TypeIndex);
    if (!t || t->Kind != kTypeQualified || t->W[0] != 0 || t->W[2] != 0) return;
    TypeIndex = t->W[1];
  }
}
void ZvTypeItem::Expand() {
  if (State != 0) return;
  State = 2;
  ZvSortedTree* tree = Tree();
  if (tree) tree->BeginUpdate();
  setChildIndicatorPolicy(DontShowIndicatorWhenChildless);
  // Adds the children only; the row's own text was written by the earlier call with Describe set.
  DescribeType(this, false);
  if (tree) tree->EndUpdate();
}

// Does one of two jobs. With Describe set it writes the text, tool tip and arrow of the row
// itself; otherwise it adds the child rows. Each call goes one level deep, so a type that refers
// to itself, such as a list node with a pointer to its own struct, doesn't recurse without end.
void DescribeType(ZvTypeItem* Item, bool Describe) {
  SdbDatabase* db = Item->Object;
  SdbType* t = db ? SdbTypeAt(&db->Types, Item->TypeIndex) : nullptr;
  // The new row is described but not expanded, and it belongs to Parent once it is added.
  auto child = [&](QTreeWidgetItem* Parent, int32_t Index) {
    auto* c = new ZvTypeItem(db, Index);
    DescribeType(c, true);
    Parent->addChild(c);
  };
  auto name = [&](int32_t Index, bool Qualified) { return Name(db, Index, Qualified); };
  // An index without a record is named in the row's text. Such a row gets no forced arrow and no
  // children.
  if (!t) {
    if (Describe)
      Item->setText(0, Printf("No type information found for index 0x%X=%u", unsigned(Item->TypeIndex),
                              unsigned(Item->TypeIndex)));
    return;
  }
  const int32_t kind = t->Kind;
  // Kinds 0 to 20 have no further structure: the name is all there is, and the early return leaves
  // the row without an arrow.
  if (kind >= 0 && kind <= 20) {
    if (Describe) Item->setText(0, QString::fromLocal8Bit(t->BasicName()));
    return;
  }
  bool expandable = true;
  switch (kind) {
    case kTypeTypedef:
      if (Describe)
        Item->setText(0, Printf("typedef %s", name(t->W[1], true)));
      else
        child(Item, t->W[0]);
      break;
    case kTypePointer:
      if (Describe) {
        // The word packs the form in its low byte, the size in bytes in the next and, for form 2,
        // the memory type in the third. 0x050302 gives form 2, 24 bits and memory type 5.
        const uint32_t w = uint32_t(t->W[2]);
        const unsigned form = w & 0xFF, bits = ((w >> 8) & 0xFF) * 8;
        const char* n = name(t->W[1], true);
        switch (form) {
          case 1: Item->setText(0, Printf("pointer %s (3byte,%ubits)", n, bits)); break;
          case 2:
            Item->setText(0, Printf("pointer %s (spaced,%ubits,%s)", n, bits,
                                    Or(SdbMemoryTypeName(int32_t((w >> 16) & 0xFF)), "")));
            break;
          case 3: Item->setText(0, Printf("pointer %s (reversed,%ubits)", n, bits)); break;
          default: Item->setText(0, "pointer"); break;  // form 0 (every reader's) and forms above 3
        }
      } else {
        child(Item, t->W[0]);
      }
      break;
    case kTypeArray:
      if (Describe) {
        Item->setText(0, Printf("array[0x%X=%u]", unsigned(t->W[2]), unsigned(t->W[2])));
        // A stored total of 0 means it must be worked out: 10 elements of 4 bytes give 0x28=40.
        uint32_t total = uint32_t(t->W[1]);
        if (!total) total = uint32_t(SdbTypeSize(&db->Types, t->W[0])) * uint32_t(t->W[2]);
        Item->setToolTip(0, Printf("Total size=0x%X=%u", total, total));
      } else {
        child(Item, t->W[0]);
      }
      break;
    case kTypeEnum:
      if (Describe) {
        Item->setText(0, Printf("enum %s", name(t->W[0], false)));
      } else {
        auto* base = new ZvLeafItem("Base type");
        Item->addChild(base);
        child(base, t->W[1]);
        if (t->W[2]) {
          auto* list = new ZvLeafItem(Printf("%u elements", unsigned(t->W[2])));
          Item->addChild(list);
          // Names and values alternate from W[3] on, so element 2 has its name in W[7] and its
          // value in W[8]. Values are shown unsigned: -1 appears as 0xFFFFFFFF=4294967295.
          for (int32_t i = 0; i < t->W[2]; ++i)
            list->addChild(new ZvLeafItem(Printf("%s=0x%X=%u", name(t->W[3 + 2 * i], false), unsigned(t->W[4 + 2 * i]),
                                                 unsigned(t->W[4 + 2 * i]))));
        }
      }
      break;
    case kTypeStruct:
      if (Describe) {
        QString prefix;
        switch (t->W[2]) {
          case 1: prefix = "struct "; break;
          case 2: prefix = "union "; break;
          case 3: prefix = "class "; break;
          case 4: prefix = "target specific "; break;
          case 5: prefix = "member "; break;
          default: prefix = Printf("unknown@%d ", 455); break;
        }
        Item->setText(0, prefix + QString::fromLocal8Bit(name(t->W[0], false)));
        Item->setToolTip(0, Printf("Total size=0x%X=%u", unsigned(t->W[1]), unsigned(t->W[1])));
      } else {
        // W[3] is the number of members. Each becomes a row with its name and offset, and the
        // member's type hangs below it as a child row.
        for (int32_t i = 0; i < t->W[3]; ++i) {
          const SdbMember& m = t->Members()[i];
          const char* n = name(m.Name, false);
          auto* member = new ZvLeafItem(n && *n ? QString::fromLocal8Bit(n) : QString("{unnamed}"),
                                        Printf("Offset=0x%X=%u", unsigned(m.Offset), unsigned(m.Offset)));
          Item->addChild(member);
          child(member, m.Type);
        }
        Item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
      }
      break;
    case kTypeBitField:
      if (Describe) {
        Item->setText(0, "bitfield");
        Item->setToolTip(0, Printf("Bitcount=0x%X=%u\nDisplacement=0x%X=%u", unsigned(t->W[0]), unsigned(t->W[0]),
                                   unsigned(t->W[1]), unsigned(t->W[1])));
      } else {
        child(Item, t->W[2]);
      }
      break;
    case kTypeFunction:
      if (Describe) {
        Item->setText(0, Printf("function %s", name(t->W[0], false)));
      } else {
        auto* ret = new ZvLeafItem("Return type");
        Item->addChild(ret);
        child(ret, t->W[1]);
        if (t->W[2]) {
          auto* params = new ZvLeafItem(Printf("%u parameters", unsigned(t->W[2])));
          Item->addChild(params);
          // The parameter types follow the count directly, one word each from W[3] on.
          for (int32_t i = 0; i < t->W[2]; ++i) child(params, t->W[3 + i]);
        }
      }
      break;
    case kTypeQualified:
    case kTypeAttributed:
      if (Describe) {
        const char* what = kind == kTypeQualified ? "data attribute" : "function attribute";
        SdbMemInfo* mi = SdbFindMemInfo(db, t->W[0]);
        // A database without memory attributes (ELF: a C const or volatile) has no memory
        // to name: the row gives the qualifier's flags alone.
        QString text = mi                                ? Printf("%s (%s) ", what, mi->Name)
                       : db && db->MemInfoCount() == 0 ? Printf("%s ", what)
                                                         : Printf("%s (Mem=%X) ", what, unsigned(t->W[0]));
        Item->setText(0, text + AttributeFlagsText(uint32_t(t->W[2])).c_str());
      } else {
        child(Item, t->W[1]);
      }
      break;
    default:
      // A kind not handled above has no known children, so the row shows its numbers and gets no
      // arrow.
      expandable = false;
      if (Describe) Item->setText(0, Printf("%X {type 0x%X@%u}", unsigned(t->Index), unsigned(kind), 579u));
      break;
  }
  // The children don't exist yet, so the arrow must be forced for the user to be able to open the
  // row; ZvTypeItem::Expand takes the forcing back.
  if (Describe && expandable) Item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}
