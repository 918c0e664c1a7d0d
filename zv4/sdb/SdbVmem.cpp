// Record pools on anonymous memory mappings. A paged pool takes pages of PageSize bytes
// one by one (mapped in runs of pages, so that releasing a large pool takes few calls);
// records never move. A contiguous pool reserves address space once and commits it a
// growth step at a time, so it never moves either (callers must still not keep index
// positions across appends).
#include <sys/mman.h>

#include <cstring>

#include "Sdb.h"
#include "SdbInternal.h"

namespace {
constexpr size_t kPageLinks = 2 * sizeof(void*);
constexpr size_t kContiguousReserve = size_t(256) << 20;
constexpr int32_t kMostRunPages = 64;

struct PageLinks {
  void* Prev;
  void* Next;
};

[[noreturn]] void PoolFull(const char* Name) {
  SdbReport("\nERROR: SDB out of memory! [%d,SdbVmem,%s]\n", 725, Name);
  throw SdbPoolExhausted();
}

// Backs a part of a pool that is about to be filled with memory in one call, instead of
// one page fault for each 4 KB as it is written. Only for pools that have filled a page or
// a block already: a small pool (a module's sources) keeps to the pages it touches.
void Populate(void* Begin, size_t Bytes) {
#ifdef MADV_POPULATE_WRITE
  madvise(Begin, Bytes, MADV_POPULATE_WRITE);  // an older kernel refuses: faults as before
#else
  (void)Begin;
  (void)Bytes;
#endif
}

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallPage = 4096;

size_t PageRounded(size_t Bytes) { return (Bytes + kSmallPage - 1) & ~(kSmallPage - 1); }

// Maps Bytes (rounded to pages). A mapping of 2 MB or more starts on a 2 MB boundary and
// is offered to the kernel for 2 MB pages, which it uses where they fit whole; the pages
// still come only when they are first written. Null when the address space is exhausted.
void* Map(size_t Bytes, int Prot, int Flags) {
  const size_t bytes = PageRounded(Bytes);
  if (bytes < kHugePage) {
    void* p = mmap(nullptr, bytes, Prot, Flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  void* raw = mmap(nullptr, bytes + kHugePage, Prot, Flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const uintptr_t tail = aligned + bytes, end = begin + bytes + kHugePage;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint: refused, small pages
#endif
  return reinterpret_cast<void*>(aligned);
}

void* Reserve(size_t Bytes) { return Map(Bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE); }

// Mappings of released pools kept for the next pools of the same shape (SdbSetReusePools),
// emptied: a page run whole, a contiguous pool's reservation with its first Writable bytes
// writable. Only small ones are kept, and only a few.
struct Spare {
  uint8_t* Base;
  size_t Bytes;
  size_t Writable;
  bool Contiguous;
};
constexpr size_t kMostSpares = 32;
constexpr size_t kMostSpareWritable = size_t(1) << 20;
bool g_ReusePools = false;
std::vector<Spare> g_Spares;

// Keeps a released mapping whose first Written bytes were written; false when it is not
// kept (the caller gives it back).
bool KeepSpare(uint8_t* Base, size_t Bytes, size_t Writable, size_t Written, bool Contiguous) {
  if (!g_ReusePools || Writable > kMostSpareWritable || g_Spares.size() >= kMostSpares) return false;
  std::memset(Base, 0, Written);  // a pool's records start zeroed, as on a new mapping
  g_Spares.push_back({Base, Bytes, Writable, Contiguous});
  return true;
}

// A kept mapping of Bytes, with at least Writable bytes writable; null when none is kept.
Spare* FindSpare(size_t Bytes, size_t Writable, bool Contiguous) {
  for (Spare& s : g_Spares)
    if (s.Bytes == Bytes && s.Contiguous == Contiguous && s.Writable >= Writable) return &s;
  return nullptr;
}

void TakeSpare(Spare* S) {
  *S = g_Spares.back();
  g_Spares.pop_back();
}
}  // namespace

void SdbSetReusePools(bool Reuse) {
  g_ReusePools = Reuse;
  if (Reuse) {
    g_Spares.reserve(kMostSpares);  // keeping one never allocates (pools are released in destructors)
    return;
  }
  for (const Spare& s : g_Spares) munmap(s.Base, PageRounded(s.Bytes));
  g_Spares.clear();
}

void* SdbLargeAlloc(size_t Bytes) {
  void* p = Map(Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS);
  if (!p) throw std::bad_alloc();
  return p;
}

void SdbLargeFree(void* Block, size_t Bytes) {
  if (Block) munmap(Block, PageRounded(Bytes));
}

void* SdbVirtualAlloc(size_t Bytes) {
  void* p = Map(Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS);
  if (!p) {
    SdbReport("\nERROR: SDB out of memory! [%d]\n", 603);
    throw SdbPoolExhausted();
  }
  return p;
}

void SdbVirtualFree(void* Block, size_t Bytes) {
  if (Block) munmap(Block, PageRounded(Bytes));
}

bool SdbVmem::Holds(const void* Record) const {
  auto* r = static_cast<const uint8_t*>(Record);
  if (!PageSize) return Base && r >= Base && r < Next;
  for (const PageRun& run : Runs)
    if (r >= run.Base && r < run.Base + size_t(PageSize) * size_t(run.Used)) return true;
  return false;
}

void* SdbVmem::Alloc(size_t n) {
  if (PageSize) {
    if (n + kPageLinks > size_t(PageSize)) PoolFull(Name);
    if (Base && Next + n > End) Base = nullptr;  // give the page up
    if (!Base) {
      if (Runs.empty() || Runs.back().Used == Runs.back().Pages) {
        int32_t pages = std::clamp(PageCount, 1, kMostRunPages);
        const size_t bytes = size_t(PageSize) * size_t(pages);
        uint8_t* base = nullptr;
        if (Spare* s = FindSpare(bytes, bytes, false)) {
          base = s->Base;
          TakeSpare(s);
        } else {
          base = static_cast<uint8_t*>(SdbVirtualAlloc(bytes));
        }
        Runs.push_back({base, pages, 0});
      }
      PageRun& run = Runs.back();
      uint8_t* page = run.Base + size_t(PageSize) * size_t(run.Used++);
      auto* links = reinterpret_cast<PageLinks*>(page);
      links->Next = nullptr;
      links->Prev = nullptr;
      if (!Pages) {
        Pages = page;
      } else {
        // append at the end of the list: walk from the page in use last
        uint8_t* last = static_cast<uint8_t*>(Pages);
        auto* l = reinterpret_cast<PageLinks*>(last);
        if (l->Prev) last = static_cast<uint8_t*>(l->Prev);  // head's Prev keeps the tail
        reinterpret_cast<PageLinks*>(last)->Next = page;
        links->Prev = last;
      }
      reinterpret_cast<PageLinks*>(Pages)->Prev = page;  // the head remembers the tail
      if (page == Pages) links->Prev = nullptr;
      if (PageCount > 0) Populate(page, size_t(PageSize));
      ++PageCount;
      Base = page;
      End = page + PageSize;
      Next = page + kPageLinks;
    }
  } else {
    if (!Base) {
      size_t first = size_t(InitialSize ? InitialSize : Step);
      SDB_ASSERT(first != 0, "hsize");
      Reserved = Step ? std::max(kContiguousReserve, first) : first;
      uint8_t* block = nullptr;
      if (Spare* s = FindSpare(Reserved, first, true)) {
        block = s->Base;
        first = s->Writable;  // what is writable already stays so
        TakeSpare(s);
      } else {
        block = static_cast<uint8_t*>(Reserve(Reserved));
        if (!block || mprotect(block, first, PROT_READ | PROT_WRITE) != 0) {
          if (block) munmap(block, Reserved);
          SdbReport("\nERROR: SDB out of memory! [%d]\n", 603);
          throw SdbPoolExhausted();
        }
      }
      Base = Next = block;
      Last = nullptr;
      CurrentSize = int32_t(first);
      End = Base + CurrentSize;
    }
    if (Step && Next + n > End) {
      if (n > size_t(Step) || size_t(CurrentSize) + size_t(Step) > Reserved) PoolFull(Name);
      if (mprotect(End, size_t(Step), PROT_READ | PROT_WRITE) != 0) PoolFull(Name);
      Populate(End, size_t(Step));
      CurrentSize += Step;
      End = Base + CurrentSize;
    }
  }
  if (Next + n > End) PoolFull(Name);
  Last = Next;
  Next += n;
  ++Count;
  return Last;
}

void SdbVmem::Release() {
  if (PageSize) {
    for (const PageRun& r : Runs) {
      const size_t bytes = size_t(PageSize) * size_t(r.Pages);
      if (!KeepSpare(r.Base, bytes, bytes, size_t(PageSize) * size_t(r.Used), false)) SdbVirtualFree(r.Base, bytes);
    }
    Runs.clear();
  } else if (Base) {
    if (!KeepSpare(Base, Reserved, size_t(CurrentSize), size_t(CurrentSize), true)) SdbVirtualFree(Base, Reserved);
  }
  Pages = nullptr;
  Base = End = Last = Next = nullptr;
  PageCount = Count = CurrentSize = 0;
  Reserved = 0;
}

uint8_t* SdbVmem::Data() const {
  SDB_ASSERT(PageSize == 0, "pagesize == 0");
  return Base;
}
