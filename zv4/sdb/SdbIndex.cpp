// Sorted pointer indexes over the record pools, and the lookups that use them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Sdb.h"
#include "SdbInternal.h"
#include "SdbSeams.h"

namespace {
// Every indexed record but the names begins with {Kind, Value}.
struct LocRec {
  int32_t Kind;
  uint32_t Value;
};
inline const LocRec* Loc(const void* R) { return static_cast<const LocRec*>(R); }
inline bool LocLess(const void* A, const void* B) {
  const LocRec *a = Loc(A), *b = Loc(B);
  return a->Kind != b->Kind ? a->Kind < b->Kind : a->Value < b->Value;
}
inline int LocCompare(const void* R, int32_t Kind, uint32_t Value) {
  const LocRec* r = Loc(R);
  if (r->Kind != Kind) return r->Kind < Kind ? -1 : 1;
  if (r->Value != Value) return r->Value < Value ? -1 : 1;
  return 0;
}
inline bool Below(const void* R, int32_t Kind, uint32_t Value) { return LocCompare(R, Kind, Value) < 0; }

// Binary search over N entries; Compare(i) tells whether entry i lies below (<0), at (0)
// or above (>0) the key. Returns the hit or -1; Last gets the entry compared last.
template <class Fn>
int32_t Bisect(int32_t N, Fn Compare, int32_t* Last = nullptr) {
  int32_t lo = 0, hi = N - 1, last = 0;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    last = mid;
    int c = Compare(mid);
    if (c == 0) {
      if (Last) *Last = mid;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  if (Last) *Last = last;
  return -1;
}

const char* SymName(const SdbSymbol* S) { return SdbNameText(&S->Module->Database->Names, S->Name, false); }
}  // namespace

// ---------------------------------------------------------------------------------------
// SdbIdx

void** SdbIdx::Append(void* Record) {
  auto** slot = static_cast<void**>(Pool.Alloc(sizeof(void*)));
  *slot = Record;
  return slot;
}
void** SdbIdx::First() const { return Count() ? Begin() : nullptr; }
void** SdbIdx::Last() const { return Count() ? Begin() + Count() - 1 : nullptr; }
void** SdbIdx::Prev(void** P) const { return P && P > Begin() ? P - 1 : nullptr; }
void** SdbIdx::Next(void** P) const { return P && P + 1 < Begin() + Count() ? P + 1 : nullptr; }

// Sorts by location (Kind, then Value; equal locations keep their reading order) and keeps
// each entry's Value beside the pointers. The entries are grouped by Kind (a stable
// partition), then each group is sorted on 64-bit words {Value, reading position}, which
// are unique, so the order is the stable one without comparing records.
void SdbIdx::SortByLocation() {
  if (Sorted) return;
  Sorted = true;
  Keys.Clear();
  const int32_t n = Count();
  void** p = n ? Begin() : nullptr;
  std::vector<int32_t> kinds;
  for (int32_t i = 0; i < n; ++i) {
    int32_t k = Loc(p[i])->Kind;
    if (kinds.empty() || (kinds.back() != k && std::find(kinds.begin(), kinds.end(), k) == kinds.end()))
      kinds.push_back(k);
  }
  std::sort(kinds.begin(), kinds.end());
  auto rank = [&](int32_t K) {
    return int32_t(std::lower_bound(kinds.begin(), kinds.end(), K) - kinds.begin());
  };
  std::vector<int32_t> next(kinds.size() + 1, 0);
  for (int32_t i = 0; i < n; ++i) ++next[size_t(rank(Loc(p[i])->Kind)) + 1];
  for (size_t r = 0; r < kinds.size(); ++r) {
    next[r + 1] += next[r];
    Keys.Runs.push_back({kinds[r], next[r], next[r + 1], 0});
  }
  SdbLargeVector<uint64_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    order[size_t(next[size_t(rank(Loc(p[i])->Kind))]++)] = uint64_t(Loc(p[i])->Value) << 32 | uint32_t(i);
  for (const auto& r : Keys.Runs) std::sort(order.begin() + r.Begin, order.begin() + r.End);
  Keys.Values.resize(size_t(n));
  for (int32_t j = 0; j < n; ++j) {
    Keys.Values[size_t(j)] = uint32_t(order[size_t(j)] >> 32);
    order[size_t(j)] = reinterpret_cast<uintptr_t>(p[order[size_t(j)] & 0xFFFFFFFFu]);
  }
  for (int32_t j = 0; j < n; ++j) p[j] = reinterpret_cast<void*>(uintptr_t(order[size_t(j)]));
  // fences: every 16th value of the run, every 16th of those, and so on up to 16 or fewer
  // (room for all of them first: the levels are read from the vector while it fills)
  size_t fences = 0;
  for (const auto& r : Keys.Runs)
    for (size_t size = size_t(r.End - r.Begin); size > size_t(SdbIdxKeys::kFenceStep);) {
      size = (size + SdbIdxKeys::kFenceStep - 1) / SdbIdxKeys::kFenceStep;
      fences += size;
    }
  Keys.Fences.reserve(fences);
  for (auto& r : Keys.Runs) {
    r.Fences = int32_t(Keys.Fences.size());
    size_t from = size_t(r.Begin), size = size_t(r.End - r.Begin);
    const uint32_t* level = Keys.Values.data();
    while (size > size_t(SdbIdxKeys::kFenceStep)) {
      size_t start = Keys.Fences.size();
      for (size_t j = 0; j < size; j += SdbIdxKeys::kFenceStep) Keys.Fences.push_back(level[from + j]);
      level = Keys.Fences.data();
      from = start;
      size = Keys.Fences.size() - start;
    }
  }
  Keys.Count = n;
}

void SdbSymAdrIdx::Sort() { SortByLocation(); }
void SdbCodeIdx::Sort() { SortByLocation(); }
void SdbXrefAdrIdx::Sort() { SortByLocation(); }
void SdbCtxBlockIdx::Sort() { SortByLocation(); }

namespace {
// The text of a name that stays valid as long as the database: plain names live in the
// name pool; composed ones (aliases, blocks) are copied into the index's keys.
const char* LastingName(const SdbNamePool* Names, int32_t Index, SdbIdxKeys& Keys) {
  const SdbNameEntry* e = Names ? Names->At(Index) : nullptr;
  if (e && e->Kind == 0) return e->Text;
  const char* t = SdbNameText(Names, Index, false);
  if (!*t) return "";
  Keys.Composed.emplace_back(t);
  return Keys.Composed.back().c_str();
}
}  // namespace

void SdbSymNameIdx::Sort() {
  if (Sorted) return;
  Sorted = true;
  Keys.Clear();
  const int32_t n = Count();
  void** p = n ? Begin() : nullptr;
  struct Entry {
    SdbNameKey Key;
    const char* Text;
    void* Record;
  };
  SdbLargeVector<Entry> e(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const char* t = LastingName(Names, static_cast<const SdbSymbol*>(p[i])->Name, Keys);
    e[size_t(i)] = {SdbNameKey::Of(t), t, p[i]};
  }
  std::stable_sort(e.begin(), e.end(), [](const Entry& A, const Entry& B) {
    int c = A.Key.Compare(B.Key);
    return c ? c < 0 : SdbCompareNames(A.Text, B.Text, false) < 0;
  });
  Keys.Texts.resize(size_t(n));
  Keys.NameKeys.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    Keys.Texts[size_t(i)] = e[size_t(i)].Text;
    Keys.NameKeys[size_t(i)] = e[size_t(i)].Key;
    p[i] = e[size_t(i)].Record;
  }
  Keys.Count = n;
}

void SdbXrefLineIdx::Sort() {
  if (Sorted) return;
  Sorted = true;
  if (Count() > 1)
    std::stable_sort(Begin(), Begin() + Count(), [](const void* A, const void* B) {
      auto *a = static_cast<const SdbXref*>(A), *b = static_cast<const SdbXref*>(B);
      if (a->Source != b->Source) return a->Source < b->Source;
      if (a->Line != b->Line) return a->Line < b->Line;
      return a->Column < b->Column;
    });
}

void SdbCodeInfoIdx::Sort() {
  SortByLocation();
  int32_t n = Count();
  for (int32_t i = 0; i + 1 < n; ++i) {
    auto* c = static_cast<SdbCodeInfo*>(At(i));
    auto* d = static_cast<SdbCodeInfo*>(At(i + 1));
    if (d->Address > c->Address && d->Address - c->Address < kSdbNearLimit) c->Size = d->Address - c->Address;
  }
  if (KeysFresh()) {
    Keys.Sizes.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) Keys.Sizes[size_t(i)] = static_cast<SdbCodeInfo*>(At(i))->Size;
  }
}

// ---------------------------------------------------------------------------------------
// Names

// Names compare case-insensitively (A-Z as a-z), with runs of digits compared as numbers
// (R2 before R10) unless a run begins with 0, when its digits compare one by one (x01
// before x1). A difference inside a run is judged from the start of the run, so that the
// order is a true order (state_11 < state_20 < state_100) and binary searches over it
// find every name.
int32_t SdbCompareNames(const char* A, const char* B, bool Partial) {
  auto fold = [](char c) -> int { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : static_cast<signed char>(c); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* startA = A;
  while (*A && (*A == *B || fold(*A) == fold(*B))) {
    ++A;
    ++B;
  }
  if ((!*A || !*B) && Partial) return 0;
  if (!digit(*A) && !digit(*B)) return fold(*A) - fold(*B);
  // back to the start of the digit run that both texts share up to here
  while (A > startA && digit(A[-1])) {
    --A;
    --B;
  }
  if (*A == '0' || *B == '0') {
    // digit by digit: the run that ends first is smaller
    while (true) {
      bool da = digit(*A), db = digit(*B);
      if (!da || !db) return da == db ? 0 : (da ? 1 : -1);
      if (*A != *B) return *A - *B;
      ++A;
      ++B;
    }
  }
  // compare the runs as numbers: the shorter is smaller, else the first unequal digit
  const char *ea = A, *eb = B;
  while (digit(*ea)) ++ea;
  while (digit(*eb)) ++eb;
  if (ea - A != eb - B) return (ea - A) < (eb - B) ? -1 : 1;
  for (; A < ea; ++A, ++B)
    if (*A != *B) return *A - *B;
  return 0;
}

// The order key of a name. Its byte string: each character other than a digit becomes its
// rank among the case-folded, signed byte values that are not digits (0..219; the end of
// the text is the rank of 0), so that bytes order as SdbCompareNames orders characters. A
// digit run lies above every character (a digit run sorts after any other character): one
// that begins with 0 is compared digit by digit, the shorter first, and becomes 220 and
// its digits plus one in half-bytes ended by a 0 half-byte; any other is compared as a
// number and becomes 221, its length and its digits in half-bytes. The first 16 bytes are
// kept, big-endian; what does not fit is left to the texts.
SdbNameKey SdbNameKey::Of(const char* Text) {
  static const auto codes = [] {
    std::array<uint8_t, 256> c{};
    int rank = 0;
    for (int v = -128; v < 128; ++v) {
      if ((v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z')) continue;
      c[uint8_t(v)] = uint8_t(rank++);
    }
    for (int v = 'A'; v <= 'Z'; ++v) c[uint8_t(v)] = c[uint8_t(v - 'A' + 'a')];
    return c;
  }();
  constexpr uint8_t kZeroRun = 220, kNumberRun = 221;
  uint8_t b[16] = {};
  size_t n = 0;
  auto put = [&](uint8_t v) {
    if (n < sizeof b) b[n++] = v;
  };
  // half-bytes, high first; an odd count leaves the last low half 0
  auto putHalves = [&](const char* From, const char* To, int Add, bool Terminate) {
    int high = -1;
    auto half = [&](int h) {
      if (high < 0) {
        high = h;
      } else {
        put(uint8_t(high << 4 | h));
        high = -1;
      }
    };
    for (const char* q = From; q < To && n < sizeof b; ++q) half(*q - '0' + Add);
    if (Terminate) half(0);
    if (high >= 0) put(uint8_t(high << 4));
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* p = Text ? Text : "";
  while (n < sizeof b) {
    if (digit(*p)) {
      const char* e = p;
      while (digit(*e)) ++e;
      size_t length = size_t(e - p);
      if (*p == '0') {
        put(kZeroRun);
        putHalves(p, e, 1, true);
      } else {
        put(kNumberRun);
        put(uint8_t(std::min<size_t>(length, 255)));
        if (length >= 255) break;  // longer runs: the rest is left to the texts
        putHalves(p, e, 0, false);
      }
      p = e;
      continue;
    }
    put(codes[uint8_t(*p)]);
    if (!*p) break;
    ++p;
  }
  SdbNameKey k;
  for (int i = 0; i < 8; ++i) {
    k.Hi = k.Hi << 8 | b[i];
    k.Lo = k.Lo << 8 | b[8 + i];
  }
  return k;
}

// ---------------------------------------------------------------------------------------
// Address lookups

namespace {
// How many of N (at most 16) ascending values lie below X: the position of the first that
// does not. Counted without branches on the values.
int32_t CountBelow(const uint32_t* V, int32_t N, uint32_t X) {
  int32_t c = 0;
  for (int32_t i = 0; i < N; ++i) c += V[i] < X;
  return c;
}

// The position of the first entry at or above (Kind, Value) in location order, from the
// keys; Hit tells whether that entry is at (Kind, Value). The run's fences form levels of
// every 16th value; from the top, each level's answer names the block of 16 of the level
// below that holds the next answer, so a search reads one block per level.
int32_t KeyLowerBound(const SdbIdxKeys& K, int32_t Kind, uint32_t Value, bool* Hit) {
  *Hit = false;
  constexpr int32_t step = SdbIdxKeys::kFenceStep;
  for (const auto& r : K.Runs) {
    if (r.Kind < Kind) continue;
    if (r.Kind > Kind) return r.Begin;
    // level sizes and starts, bottom (the values) first
    const uint32_t* level[8];
    int32_t size[8];
    int32_t levels = 0;
    level[0] = K.Values.data() + r.Begin;
    size[0] = r.End - r.Begin;
    const uint32_t* fences = K.Fences.data() + r.Fences;
    while (size[levels] > step && levels + 1 < 8) {
      level[levels + 1] = fences;
      size[levels + 1] = (size[levels] + step - 1) / step;
      fences += size[levels + 1];
      ++levels;
    }
    int32_t i = CountBelow(level[levels], size[levels], Value);
    for (int32_t l = levels - 1; l >= 0; --l) {
      int32_t lo = i ? (i - 1) * step : 0, hi = std::min(i * step, size[l]);
      i = lo + CountBelow(level[l] + lo, hi - lo, Value);
    }
    *Hit = i < size[0] && level[0][i] == Value;
    return r.Begin + i;
  }
  return K.Count;
}

}  // namespace

// The location of the entry at a position, from the keys while they are fresh (no record
// read), else from the record.
SdbIdxLoc SdbIdxLocationAt(const SdbIdx& Idx, void** Position) {
  if (Idx.KeysFresh()) {
    int32_t i = int32_t(Position - Idx.Begin());
    for (const auto& r : Idx.Keys.Runs)
      if (i >= r.Begin && i < r.End) return {r.Kind, Idx.Keys.Values[size_t(i)]};
  }
  return {Loc(*Position)->Kind, Loc(*Position)->Value};
}

namespace {
// Binary search for (Kind, Value); on a miss the Cursor settles on the nearest entry
// below the key (or the first entry). A hit is the first of the entries at the key.
SdbIter SearchLocation(SdbIdx& Idx, int32_t Kind, uint32_t Value) {
  SdbIter it;
  it.Index = &Idx;
  int32_t n = Idx.Count();
  if (!n) {
    Idx.Cursor = nullptr;
    return it;
  }
  void** base = Idx.Begin();
  if (Idx.KeysFresh()) {
    bool hit = false;
    int32_t i = KeyLowerBound(Idx.Keys, Kind, Value, &hit);
    if (hit) {
      Idx.Cursor = it.Position = base + i;
    } else {
      Idx.Cursor = base + (i > 0 ? i - 1 : 0);
    }
    return it;
  }
  int32_t last = 0;
  int32_t hit = Bisect(n, [&](int32_t i) { return LocCompare(base[i], Kind, Value); }, &last);
  if (hit >= 0) {
    // equal entries keep their reading order (stable sort): the first was added first
    while (hit > 0 && LocCompare(base[hit - 1], Kind, Value) == 0) --hit;
    Idx.Cursor = base + hit;
    it.Position = base + hit;
    return it;
  }
  int32_t c = last;
  while (c > 0 && !Below(base[c], Kind, Value)) --c;
  Idx.Cursor = base + c;
  return it;
}

using DbSearch = SdbIter (SdbDatabase::*)(int32_t, uint32_t);

SdbIter SearchAll(int32_t Kind, uint32_t Value, SdbDatabase* Database, DbSearch Search) {
  SdbIter result;
  if (Database) {
    result = (Database->*Search)(Kind, Value);
    if (result.Position) return result;
  }
  if (!g_SdbRoot) return result;
  SdbIter best;
  uint32_t bestDistance = UINT32_MAX;
  bool haveBest = false;
  SdbIter lastSearched = result;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    // the given database was searched above; its index and Cursor are as that left them
    SdbIter it = db == Database ? result : (db->*Search)(Kind, Value);
    if (it.Position) return it;
    lastSearched = it;
    if (!it.Index || !it.Index->Cursor) continue;
    SdbIdxLoc at = SdbIdxLocationAt(*it.Index, it.Index->Cursor);
    if (at.Kind == Kind && at.Value < Value) {
      uint32_t d = Value - at.Value;
      if (!haveBest || d < bestDistance) {
        best = it;
        bestDistance = d;
        haveBest = true;
      }
    }
  }
  if (haveBest && bestDistance < kSdbNearLimit) {
    // the winner's cursor may have been moved by nothing else: each database has its own
    return best;
  }
  return lastSearched;
}
}  // namespace

SdbIter SdbDatabase::FindSymbolByAddress(int32_t Kind, uint32_t Value) {
  return SearchLocation(SymAdrIdx, Kind, Value);
}
SdbIter SdbDatabase::FindXrefByAddress(int32_t Kind, uint32_t Value) {
  return SearchLocation(XrefAdrIdx, Kind, Value);
}
SdbIter SdbDatabase::FindCtxBlock(int32_t Kind, uint32_t Value) {
  return SearchLocation(CtxBlockIdx, Kind, Value);
}

// An entry matches when Value lies inside [Address, Address + Size) and Size is not 0
// (whatever the kinds); else the search goes by address.
SdbIter SdbDatabase::FindCodeInfo(int32_t, uint32_t Value) {
  SdbIter it;
  it.Index = &CodeInfoIdx;
  int32_t n = CodeInfoIdx.Count();
  void** base = CodeInfoIdx.Begin();
  int32_t hit;
  if (CodeInfoIdx.KeysFresh() && CodeInfoIdx.Keys.Sizes.size() == size_t(n)) {
    const uint32_t* address = CodeInfoIdx.Keys.Values.data();
    const uint32_t* size = CodeInfoIdx.Keys.Sizes.data();
    hit = Bisect(n, [&](int32_t i) {
      CodeInfoIdx.Cursor = base + i;
      if (size[i] && Value >= address[i] && Value - address[i] < size[i]) return 0;
      return address[i] < Value ? -1 : 1;
    });
  } else {
    hit = Bisect(n, [&](int32_t i) {
      auto* c = static_cast<SdbCodeInfo*>(base[i]);
      CodeInfoIdx.Cursor = base + i;
      if (c->Size && Value >= c->Address && Value - c->Address < c->Size) return 0;
      return c->Address < Value ? -1 : 1;
    });
  }
  if (hit >= 0) it.Position = base + hit;
  return it;
}

SdbIter SdbFindSymbolByAddress(int32_t Kind, uint32_t Value, SdbDatabase* Database) {
  return SearchAll(Kind, Value, Database, &SdbDatabase::FindSymbolByAddress);
}
SdbIter SdbFindXrefByAddress(int32_t Kind, uint32_t Value, SdbDatabase* Database) {
  return SearchAll(Kind, Value, Database, &SdbDatabase::FindXrefByAddress);
}
SdbIter SdbFindCtxBlock(int32_t Kind, uint32_t Value, SdbDatabase* Database) {
  return SearchAll(Kind, Value, Database, &SdbDatabase::FindCtxBlock);
}
SdbIter SdbFindCodeInfo(int32_t Kind, uint32_t Value, SdbDatabase* Database) {
  SdbIter r;
  if (Database) {
    r = Database->FindCodeInfo(Kind, Value);
    if (r.Position) return r;
  }
  if (!g_SdbRoot) return r;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    r = db->FindCodeInfo(Kind, Value);
    if (r.Position) return r;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Name lookups

namespace {
// Compares the names of a name index's entries with one name, through the order keys
// while they are fresh.
struct NameCompare {
  void** Base;
  const char* const* Texts = nullptr;  // null when the keys are stale
  const SdbNameKey* Keys = nullptr;
  const char* Name;
  SdbNameKey Key;
  bool Partial;
  NameCompare(const SdbSymNameIdx& I, const char* N, bool P) : Base(I.Begin()), Name(N), Partial(P) {
    if (I.KeysFresh()) {
      Texts = I.Keys.Texts.data();
      Keys = I.Keys.NameKeys.data();
      if (!Partial) Key = SdbNameKey::Of(Name);
    }
  }
  const char* Text(int32_t I) const { return Texts ? Texts[I] : SymName(static_cast<SdbSymbol*>(Base[I])); }
  // SdbCompareNames (entry I's name, Name, Partial)
  int operator()(int32_t I) const {
    if (Keys && !Partial)
      if (int c = Keys[I].Compare(Key)) return c;
    return SdbCompareNames(Text(I), Name, Partial);
  }
};
}  // namespace

SdbIter SdbDatabase::FindSymbolByName(const char* Name) {
  SdbIter it;
  it.Index = &SymNameIdx;
  int32_t n = SymNameIdx.Count();
  void** base = SymNameIdx.Begin();
  NameCompare compare(SymNameIdx, Name, false);
  int32_t hit = Bisect(n, [&](int32_t i) {
    SymNameIdx.Cursor = base + i;
    return compare(i);
  });
  if (hit < 0) return it;
  auto sameLoc = [](const void* A, const void* B) { return LocCompare(A, Loc(B)->Kind, Loc(B)->Value) == 0; };
  if (hit + 1 < n && !sameLoc(base[hit + 1], base[hit]) && compare(hit + 1) == 0) it.Several = true;
  while (hit > 0 && !sameLoc(base[hit - 1], base[hit]) && compare(hit - 1) == 0) {
    --hit;
    it.Several = true;
  }
  // equal names at the same location: go to the first of them
  while (hit > 0 && sameLoc(base[hit - 1], base[hit]) && compare(hit - 1) == 0) --hit;
  SymNameIdx.Cursor = base + hit;
  it.Position = base + hit;
  return it;
}

SdbIter SdbFindSymbolByName(const char* Name, SdbDatabase* Database) {
  SdbIter r;
  if (!Name) return r;
  if (Database) {
    r = Database->FindSymbolByName(Name);
    if (r.Position) return r;
  }
  if (!g_SdbRoot) return r;
  SdbIter first = r;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    // the given database was searched above and gave no hit
    r = db == Database ? first : db->FindSymbolByName(Name);
    if (r.Position) return r;
  }
  return r;
}

void SdbDatabase::ListSymbols(SdbSymbolList* List, const char* Name, bool Partial) {
  int32_t n = SymNameIdx.Count();
  void** base = SymNameIdx.Begin();
  NameCompare compare(SymNameIdx, Name, Partial);
  int32_t hit = Bisect(n, compare);
  if (hit < 0) return;
  auto matches = [&](int32_t i) { return compare(i) == 0; };
  int32_t start = hit;
  for (int k = 0; k < 2000 && start > 0 && matches(start - 1); ++k) --start;
  for (int32_t i = start, k = 0; i < n && k < 2000 && matches(i); ++i, ++k)
    List->Symbols.push_back(static_cast<SdbSymbol*>(base[i]));
}

void SdbListSymbols(SdbSymbolList* List, const char* Name, bool Partial, SdbDatabase* Database) {
  List->Clear();
  if (!Name) return;
  if (Database)
    Database->ListSymbols(List, Name, Partial);
  else if (g_SdbRoot)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) db->ListSymbols(List, Name, Partial);
  auto& s = List->Symbols;
  if (s.empty()) return;
  bool sameLoc = true;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i]->Kind != s[0]->Kind || s[i]->Value != s[0]->Value) sameLoc = false;
  if (sameLoc) {
    s.resize(1);
    List->Unique = true;
  } else {
    List->Ambiguous = true;
  }
}

// ---------------------------------------------------------------------------------------
// Types by name

void SdbTypeNames::Sort() {
  if (Sorted) return;
  Sorted = true;
  int32_t n = Count();
  if (n > 1) {
    SdbTypeNameEntry* b = At(0);
    std::stable_sort(b, b + n, [this](const SdbTypeNameEntry& x, const SdbTypeNameEntry& y) {
      return SdbCompareNames(SdbNameText(Names, x.Name, false), SdbNameText(Names, y.Name, false), false) < 0;
    });
  }
}

SdbTypeNameEntry* SdbTypeNames::First() const { return Count() ? At(0) : nullptr; }
SdbTypeNameEntry* SdbTypeNames::Next(SdbTypeNameEntry* E) const {
  if (!E) return nullptr;
  return E + 1 < At(0) + Count() ? E + 1 : nullptr;
}

SdbType* SdbDatabase::FindTypeByName(const char* Name) {
  TypeNames.Sort();
  int32_t n = TypeNames.Count();
  if (!n || !Name) return nullptr;
  SdbTypeNameEntry* e = TypeNames.At(0);
  int32_t hit = Bisect(n, [&](int32_t i) { return SdbCompareNames(SdbNameText(&Names, e[i].Name, false), Name, false); });
  if (hit < 0) return nullptr;
  auto usable = [&](int32_t i) -> SdbType* {
    if (SdbCompareNames(SdbNameText(&Names, e[i].Name, false), Name, false) != 0) return nullptr;
    SdbType* t = SdbTypeAt(&Types, e[i].Type);
    if (!t || (t->Kind == kTypeStruct && t->W[3] == 0)) return nullptr;
    return t;
  };
  for (int32_t i = hit; i >= 0 && i >= hit - 9; --i)
    if (SdbType* t = usable(i)) return t;
  for (int32_t i = hit; i < n && i <= hit + 9; ++i)
    if (SdbType* t = usable(i)) return t;
  return nullptr;
}

SdbType* SdbFindTypeByName(const char* Name, SdbDatabase* Database, SdbDatabase** FoundIn) {
  if (FoundIn) *FoundIn = nullptr;
  if (Database)
    if (SdbType* t = Database->FindTypeByName(Name)) {
      if (FoundIn) *FoundIn = Database;
      return t;
    }
  if (!g_SdbRoot) return nullptr;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
    if (SdbType* t = db->FindTypeByName(Name)) {
      if (FoundIn) *FoundIn = db;
      return t;
    }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Lines by source position

SdbIter SdbModule::FindXrefByLine(int32_t Source, uint16_t Line, uint16_t Column) {
  if (Database) Database->FillLineIndexes();
  SdbIter it;
  it.Index = &XrefLineIdx;
  int32_t n = XrefLineIdx.Count();
  if (!n) return it;
  void** base = XrefLineIdx.Begin();
  auto cmp = [&](int32_t i) {
    auto* x = static_cast<SdbXref*>(base[i]);
    if (x->Source != Source) return x->Source < Source ? -1 : 1;
    if (x->Line != Line) return x->Line < Line ? -1 : 1;
    if (x->Column != Column) return x->Column < Column ? -1 : 1;
    return 0;
  };
  int32_t last = 0;
  int32_t hit = Bisect(n, cmp, &last);
  if (hit >= 0) {
    while (hit > 0) {
      auto *p = static_cast<SdbXref*>(base[hit - 1]), *h = static_cast<SdbXref*>(base[hit]);
      if (p->Source != h->Source || p->Line != h->Line) break;
      --hit;
    }
    XrefLineIdx.Cursor = it.Position = base + hit;
    return it;
  }
  int32_t c = last;
  auto* x = static_cast<SdbXref*>(base[c]);
  // walk back within the same source to the last entry whose line is below the key
  while (c > 0 && x->Source == Source && x->Line >= Line) {
    auto* p = static_cast<SdbXref*>(base[c - 1]);
    if (p->Source != Source) break;
    --c;
    x = p;
  }
  XrefLineIdx.Cursor = base + c;
  return it;
}

SdbMemInfo* SdbFindMemInfo(SdbDatabase* Database, int32_t Key) {
  if (!Database) return nullptr;
  int32_t n = Database->MemInfoCount();
  if (!n) return nullptr;
  auto* m = reinterpret_cast<SdbMemInfo*>(Database->MemInfos.Data());
  int32_t hit = Bisect(n, [&](int32_t i) { return m[i].Key == Key ? 0 : m[i].Key < Key ? -1 : 1; });
  return hit < 0 ? nullptr : &m[hit];
}

const char* SdbImageName(SdbDatabase* Database) {
  if (!Database) return "";
  if (!Database->ImageName[0]) {
    const char* p = Database->Path;
    const char* name = p;
    for (const char* q = p; *q; ++q)
      if (*q == '/' || *q == '\\') name = q + 1;
    SdbCopyText(Database->ImageName, sizeof Database->ImageName, name);
  }
  return Database->ImageName;
}

// ---------------------------------------------------------------------------------------
// Symbol and line at a location (with the nearest-below rule of the frame's lookups)

namespace {
void MapToProcess(int32_t* Kind, uint32_t* Value) {
  if (g_SdbHooks.ToProcessRelative) g_SdbHooks.ToProcessRelative(Kind, Value);
}
}  // namespace

SdbSymbol* SdbSymbolAt(int32_t Kind, uint32_t Value, uint32_t* Offset) {
  if (Offset) *Offset = 0;
  MapToProcess(&Kind, &Value);
  SdbIter it = SdbFindSymbolByAddress(Kind, Value, nullptr);
  if (!it.Index) return nullptr;
  void** p = it.Position ? it.Position : it.Index->Cursor;
  bool xtensa = g_SdbHooks.CpuIsXtensa && g_SdbHooks.CpuIsXtensa();
  for (int i = 0; p && i <= 10; ++i, p = it.Index->Prev(p)) {
    SdbIdxLoc at = SdbIdxLocationAt(*it.Index, p);
    if (at.Kind != Kind || at.Value > Value) continue;
    auto* s = static_cast<SdbSymbol*>(*p);
    uint32_t off = Value - s->Value;
    // Symbols of the debug information carry no size of their own for data: their type
    // gives it.
    uint32_t size = s->Size;
    if (!size) {
      int32_t t = SdbTypeSize(SdbSymbolTypes(s), s->Type);
      size = t > 0 ? uint32_t(t) : 0;
    }
    if (off < size || ((size == 0 || xtensa) && off <= kSdbNearLimit)) {
      if (Offset) *Offset = off;
      return s;
    }
  }
  return nullptr;
}

SdbXref* SdbLineAt(int32_t Kind, uint32_t Value) {
  MapToProcess(&Kind, &Value);
  SdbIter it = SdbFindXrefByAddress(Kind, Value, nullptr);
  if (!it.Index) return nullptr;
  const SdbIdx& idx = *it.Index;
  void** p = it.Position ? it.Position : idx.Cursor;
  if (it.Position) {
    // several rows at one address: the last one is the row that holds the code
    void** q = idx.Next(p);
    while (q && SdbIdxLocationAt(idx, q) == SdbIdxLoc{Kind, Value}) {
      p = q;
      q = idx.Next(q);
    }
  }
  for (int i = 0; p && i <= 10; ++i, p = idx.Prev(p)) {
    SdbIdxLoc at = SdbIdxLocationAt(idx, p);
    if (at.Kind != Kind || at.Value > Value) continue;
    if (Value - at.Value <= kSdbNearLimit) return static_cast<SdbXref*>(*p);
    return nullptr;
  }
  return nullptr;
}

SdbDatabase* SdbCtxSymDatabase(const SdbCtxSym* Symbol) {
  if (!Symbol || !g_SdbRoot) return nullptr;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
    if (db->CtxSyms.Holds(Symbol)) return db;
  return nullptr;
}

SdbModule* SdbXrefModule(const SdbXref* Xref) {
  if (!Xref || !g_SdbRoot) return nullptr;
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
    if (SdbModule* m = db->XrefModule(Xref)) return m;
  return nullptr;
}

SdbSource* SdbXrefSource(const SdbXref* Xref) {
  SdbModule* m = SdbXrefModule(Xref);
  return m ? m->SourceAt(Xref->Source) : nullptr;
}

namespace {
// Copies the bytes of Database's chunks of kind Kind (any kind for kLocImage) that lie in
// [From, To) into Buffer, which stands for the bytes from Base on; Shift is added to a
// chunk's address to give the address the byte is asked for at. A later chunk's byte
// replaces an earlier one's.
void CopyCode(SdbDatabase* Database, int32_t Kind, uint64_t From, uint64_t To, int64_t Shift, uint32_t Base,
              uint8_t* Buffer, std::vector<bool>& Have) {
  for (SdbModule* m = Database->FirstModule; m; m = m->NextModule)
    for (int32_t i = 0, n = m->CodeIdx.Count(); i < n; ++i) {
      auto* c = static_cast<SdbCode*>(m->CodeIdx.At(i));
      if (Kind != kLocImage && c->Kind != Kind) continue;
      const uint64_t from = std::max<uint64_t>(c->Address, From);
      const uint64_t to = std::min<uint64_t>(uint64_t(c->Address) + c->Length, To);
      for (uint64_t a = from; a < to; ++a) {
        const uint64_t at = uint64_t(int64_t(a) + Shift) - Base;
        Buffer[at] = c->Data[a - c->Address];
        Have[at] = true;
      }
    }
}

// The program's bytes where it was linked to run: a relocated load's code where it was
// linked, any other load's where it was written.
void CopyProgramCode(int32_t Kind, uint32_t Address, uint8_t* Buffer, std::vector<bool>& Have) {
  const uint64_t end = uint64_t(Address) + Have.size();
  for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase) {
    if (db->Moved.empty()) {
      CopyCode(db, Kind, Address, end, 0, Address, Buffer, Have);
      continue;
    }
    for (const SdbDatabase::MovedCode& run : db->Moved) {
      if (Kind != kLocImage && run.LinkKind != Kind) continue;
      const uint64_t from = std::max<uint64_t>(run.LinkAddress, Address);
      const uint64_t to = std::min<uint64_t>(uint64_t(run.LinkAddress) + run.Length, end);
      if (from >= to) continue;
      const int64_t shift = int64_t(run.LinkAddress) - int64_t(run.Address);
      CopyCode(db, run.Kind, uint64_t(int64_t(from) - shift), uint64_t(int64_t(to) - shift), shift, Address, Buffer,
               Have);
    }
  }
}

enum CodeViews : unsigned { kWrittenCode = 1, kProgramCode = 2 };

// Fills Buffer from the views asked for; where both hold a byte, the program's wins.
bool ReadCodeViews(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length, unsigned Views) {
  std::memset(Buffer, 0xEE, Length);
  if (!g_SdbRoot) return Length == 0;
  std::vector<bool> have(Length, false);
  if (Views & kWrittenCode)
    for (SdbDatabase* db = g_SdbRoot->FirstDatabase; db; db = db->NextDatabase)
      CopyCode(db, Kind, Address, uint64_t(Address) + Length, 0, Address, Buffer, have);
  if (Views & kProgramCode) CopyProgramCode(Kind, Address, Buffer, have);
  return std::find(have.begin(), have.end(), false) == have.end();
}
}  // namespace

bool SdbReadCodeBytes(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  return ReadCodeViews(Kind, Address, Buffer, Length, kWrittenCode);
}

bool SdbReadProgramCode(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  return ReadCodeViews(Kind, Address, Buffer, Length, kProgramCode);
}

bool SdbReadTargetCode(int32_t Kind, uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  return ReadCodeViews(Kind, Address, Buffer, Length, kWrittenCode | kProgramCode);
}

// ---------------------------------------------------------------------------------------
// Source files on disk. Recorded paths may use '/' or '\\'; both are folder separators.

namespace {
constexpr size_t kPath = 260;

bool IsSep(char c) { return c == '/' || c == '\\'; }

std::string Normalise(std::string P) {
  for (char& c : P)
    if (c == '\\') c = '/';
  return P;
}

bool Exists(const std::string& P) {
  struct stat st;
  return stat(Normalise(P).c_str(), &st) == 0;
}

std::string FullPath(const std::string& P) {
  std::string n = Normalise(P);
  if (n.empty()) return n;
  if (n[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) n = std::string(cwd) + "/" + n;
  }
  // collapse "." and ".." components
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= n.size()) {
    size_t j = n.find('/', i);
    if (j == std::string::npos) j = n.size();
    std::string part = n.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// How many leading folders of Path exist.
int CountExistingFolders(const std::string& Path) {
  std::string p = Normalise(Path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return 0;
  std::string folders = p.substr(0, slash + 1);
  int count = 0;
  size_t i = folders[0] == '/' ? 1 : 0;
  while (true) {
    size_t j = folders.find('/', i);
    if (j == std::string::npos) break;
    if (!Exists(folders.substr(0, j))) break;
    ++count;
    i = j + 1;
  }
  return count;
}

// Splits a path into the prefix through its first folder name and that name.
bool SplitFirstFolder(const std::string& Path, std::string* Prefix, std::string* Name) {
  size_t i = 0;
  if (Path.size() >= 2 && Path[1] == ':') i = 2;
  while (i < Path.size() && IsSep(Path[i])) ++i;
  size_t j = i;
  while (j < Path.size() && !IsSep(Path[j])) ++j;
  if (j >= Path.size() || j == i) return false;  // needs a folder and something after it
  *Name = Path.substr(i, j - i);
  *Prefix = Path.substr(0, j);
  return !Prefix->empty() && !Name->empty();
}

void Answer(char* Out, const std::string& P) { SdbCopyText(Out, kPath, P.c_str()); }
}  // namespace

void SdbFindSourceFile(char* Out, const char* RecordedPath, SdbDatabase* Database) {
  std::string rec = RecordedPath ? RecordedPath : "";
  std::string root = g_SdbRoot ? g_SdbRoot->RootFolder : "";
  if (!rec.empty() && rec[0] == '.') {
    std::string remembered;
    int best = 0;
    auto attempt = [&](const std::string& P) {
      std::string full = FullPath(P);
      if (Exists(full)) return true;
      int c = CountExistingFolders(full);
      if (c > best) {
        best = c;
        remembered = full;
      }
      return false;
    };
    for (const char* up : {"", "../", "../../"})
      if (attempt(root + up + rec)) return Answer(Out, FullPath(root + up + rec));
    std::string rest = rec;
    for (int k = 0; k < 3; ++k) {
      size_t s = rest.find_first_of("/\\");
      if (s == std::string::npos) break;
      rest = rest.substr(s + 1);
      if (attempt(root + rest)) return Answer(Out, FullPath(root + rest));
    }
    return Answer(Out, best ? remembered : FullPath(root + rec));
  }
  if (Exists(rec)) return Answer(Out, FullPath(rec));
  std::string rootPrefix, rootName;
  if (!SplitFirstFolder(root, &rootPrefix, &rootName)) return Answer(Out, FullPath(rec));
  std::vector<std::string> tries;
  size_t at = rec.find(rootName);
  if (at != std::string::npos) tries.push_back(rootPrefix + rec.substr(at + rootName.size()));
  std::string recPrefix, recName;
  if (SplitFirstFolder(rec, &recPrefix, &recName)) {
    size_t r = rec.find(recName);
    if (r != std::string::npos) tries.push_back(rootPrefix + rec.substr(r + recName.size()));
  }
  tries.push_back(root + rec);
  if (Database) {
    std::string p = Database->Path;
    size_t s = p.find_last_of("/\\");
    if (s != std::string::npos) tries.push_back(p.substr(0, s + 1) + rec);
  }
  for (auto& t : tries)
    if (Exists(t)) return Answer(Out, FullPath(t));
  Answer(Out, FullPath(rec));
}
