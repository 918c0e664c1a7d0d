/*
 * Chooses the records the locals window lists, and converts its expanded items to saved paths and
 * back. The selection functions return pointers into the symbol database, not copies, so a result
 * is usable only while those records exist. Making a path and reading one back both go through
 * ContextPathUsable, so the same limits hold in either direction.
 */
#include "ContextLocals.h"

#include <cstring>

#include "CpuHooks.h"
#include "ZvConfig.h"
#include "ZvWatchItem.h"

std::vector<SdbCtxSym*> ContextBlockLocals(const SdbCtxBlock* Block, int32_t PcKind, uint32_t Pc, bool Minimal) {
  std::vector<SdbCtxSym*> Out;
  if (!Block) return Out;
  if (Minimal) {
    // The test subtracts rather than adding Start and Extent, so a range that ends at the top of
    // the address space still works: Start 0x100 with Extent 0x10 holds 0x100 to 0x10F. Extent 0
    // is ruled out first because it has no last address.
    for (SdbCtxSym* S = Block->FirstSym; S; S = S->Next)
      if (S->Extent != 0 && S->CodeKind == PcKind && S->Start <= Pc && Pc - S->Start <= S->Extent - 1)
        Out.push_back(S);
    return Out;
  }
  for (SdbCtxSym* First = Block->FirstSym; First;) {
    SdbCtxSym* Pick = First;
    SdbCtxSym* S = First;
    // Relies on a run being ordered by Start, since the first record past the PC ends the search.
    // With starts 0x100, 0x120 and 0x140 and PC 0x130, the third stops it and Prev, the second, is
    // picked.
    for (SdbCtxSym* Prev = nullptr; S && S->Name == First->Name; Prev = S, S = S->Next) {
      if (S->Start > Pc) {
        Pick = Prev ? Prev : First;
        break;
      }
      Pick = S;
    }
    Out.push_back(Pick);
    while (S && S->Name == First->Name) S = S->Next;  // the rest of the run
    First = S;
  }
  for (const SdbCtxBlock* Child = Block->FirstChild; Child; Child = Child->NextSibling) {
    const std::vector<SdbCtxSym*> Inner = ContextBlockLocals(Child, PcKind, Pc, false);
    Out.insert(Out.end(), Inner.begin(), Inner.end());
  }
  return Out;
}

std::vector<SdbSymbol*> ContextReferencedData(CpuLocation Start, CpuLocation End) {
  std::vector<SdbSymbol*> Out;
  if (!CpuHooks.CpuCallTarget || Start.Space == 0) return Out;
  for (uint32_t Address = Start.Address; Address < End.Address;) {
    CpuLocation Target{int32_t(DataSpace), 0};
    uint16_t Length = 0;
    if (CpuHooks.CpuCallTarget(Start.Space, Address, &Target, &Length)) {
      const SdbIter Found = SdbFindSymbolByAddress(Target.Space, Target.Address, nullptr);
      SdbSymbol* Symbol = Found.Get<SdbSymbol>();
      if (Symbol && SdbSymbolClass(Symbol) == 31) {
        const char* Name = SdbSymbolName(Symbol, false);
        if (Name && Name[0] && std::strncmp(Name, "_A_", 3) != 0) Out.push_back(Symbol);
      }
    }
    // Length alone moves the scan on, whether or not a target was found; zero would repeat this
    // address forever.
    if (Length == 0) break;
    Address += Length;
  }
  return Out;
}

namespace {
QString PathOf(QTreeWidgetItem* Item, int Level) {
  auto* Watch = dynamic_cast<ZvWatchItem*>(Item);
  if (!Watch || !Item->isExpanded() || Level >= kContextPathLevels) return {};
  QString Path = Watch->Name;
  // Collapsed children add nothing. With a, its child b and b's child c expanded, the result is
  // a.b.c.
  for (int i = 0; i < Item->childCount(); ++i) {
    const QString Child = PathOf(Item->child(i), Level + 1);
    if (!Child.isEmpty()) Path += '.' + Child;
  }
  return Path;
}
}  // namespace

QString ContextExpandPath(QTreeWidgetItem* Item) {
  const QString Path = PathOf(Item, 0);
  return ContextPathUsable(Path) ? Path : QString();
}

bool ContextPathUsable(const QString& Path) {
  if (Path.isEmpty() || Path.size() > kContextPathChars) return false;
  const int Dot = Path.indexOf('.');
  if (Dot >= 0 && Path.size() - Dot - 1 > kContextTailChars) return false;
  for (const QString& Name : Path.split('.'))
    if (Name.size() > kContextNameChars) return false;
  return true;
}

void RecordContextExpansion(QStringList& List, const QString& New, const QString& Old) {
  if (!Old.isEmpty()) List.removeOne(Old);
  if (!New.isEmpty()) List.append(New);
  while (List.size() > kContextExpansions) List.removeFirst();
  List.removeDuplicates();
}

QStringList ContextRestoreNames(const QString& Path) {
  if (!ContextPathUsable(Path)) return {};
  return Path.split('.').mid(0, kContextRestoreItems);
}
