// Symbol-database benchmark: load time and peak memory of one large ELF/DWARF 4 file, then
// 100 000 random address lookups (symbol and line, as the index searches and as the
// frame's symbol-at and line-at queries) and 100 000 name lookups. The machine may be
// shared: load gives wall and processor time, and each lookup figure is the best of three
// rounds over the same keys.
//   bench_sdb FILE
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Sdb.h"

namespace {
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double CpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
void Quiet(uint32_t, const void*) {}

// The best time of three rounds of Round (which returns how many lookups answered), per
// lookup in ns.
double BestNs(int Count, const std::function<size_t()>& Round, size_t* Answered) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    double t = Now();
    *Answered = Round();
    best = std::min(best, Now() - t);
  }
  return best * 1e9 / Count;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_sdb FILE\n");
    return 2;
  }
  long before = PeakKb();
  double t0 = Now(), c0 = CpuNow();
  SdbInit();
  int rc = SdbLoadFile(argv[1], 0, kSdbLoadCode | kSdbLoadSymbols, Quiet, 0, 0);
  SdbEndLoad();
  double t1 = Now(), c1 = CpuNow();
  if (rc) {
    std::fprintf(stderr, "load failed: %d\n", rc);
    return 1;
  }
  SdbDatabase* db = g_SdbRoot->FirstDatabase;
  std::vector<SdbSymbol*> syms;
  for (auto p = db->SymAdrIdx.First(); p; p = db->SymAdrIdx.Next(p)) syms.push_back(static_cast<SdbSymbol*>(*p));
  std::printf("load: %.3f s (processor %.3f s), peak memory %.1f MB (%.1f MB before), %zu symbols, %d line rows\n",
              t1 - t0, c1 - c0, PeakKb() / 1024.0, before / 1024.0, syms.size(), db->XrefAdrIdx.Count());
  std::mt19937 rng(42);
  const uint32_t lo = 0x08000000, hi = 0x08000000 + 0x400000;
  std::uniform_int_distribution<uint32_t> addr(lo, hi);
  const int n = 100000;
  std::vector<uint32_t> addrs(n);
  for (auto& a : addrs) a = addr(rng) & ~1u;
  size_t hits = 0;
  double ns = BestNs(n, [&] {
    size_t h = 0;
    for (uint32_t a : addrs) {
      SdbIter s = SdbFindSymbolByAddress(1, a, db);
      SdbIter x = SdbFindXrefByAddress(1, a, db);
      h += (s.Index != nullptr) + (x.Index != nullptr);
    }
    return h;
  }, &hits);
  std::printf("address lookups (symbol + line): %d, %.0f ns each (%zu answered)\n", n, ns, hits);
  ns = BestNs(n, [&] {
    size_t h = 0;
    for (uint32_t a : addrs) h += (SdbSymbolAt(1, a, nullptr) != nullptr) + (SdbLineAt(1, a) != nullptr);
    return h;
  }, &hits);
  std::printf("symbol at + line at: %d, %.0f ns each (%zu found)\n", n, ns, hits);
  std::uniform_int_distribution<size_t> pick(0, syms.empty() ? 0 : syms.size() - 1);
  std::vector<std::string> names(n);
  for (auto& s : names) s = syms.empty() ? "main" : SdbSymbolName(syms[pick(rng)], false);
  ns = BestNs(n, [&] {
    size_t h = 0;
    for (auto& s : names) h += SdbFindSymbolByName(s.c_str(), db).Position != nullptr;
    return h;
  }, &hits);
  std::printf("name lookups: %d, %.0f ns each (%zu found)\n", n, ns, hits);
  double t2 = Now();
  SdbTerminate();
  std::printf("release: %.3f s\n", Now() - t2);
  return 0;
}
