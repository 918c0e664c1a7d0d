// Symbol-database benchmark: load time and peak memory of one large ELF/DWARF 4 file, then
// 100 000 random address lookups (symbol and line) and 100 000 name lookups.
//   bench_sdb FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Sdb.h"

namespace {
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
long PeakKb() { rusage u{}; getrusage(RUSAGE_SELF, &u); return u.ru_maxrss; }
void Quiet(uint32_t, const void*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) { std::fprintf(stderr, "usage: bench_sdb FILE\n"); return 2; }
  long before = PeakKb();
  double t0 = Now();
  SdbInit();
  int rc = SdbLoadFile(argv[1], 0, kSdbLoadCode | kSdbLoadSymbols, Quiet, 0, 0);
  SdbEndLoad();
  double t1 = Now();
  if (rc) { std::fprintf(stderr, "load failed: %d\n", rc); return 1; }
  SdbDatabase* db = g_SdbRoot->FirstDatabase;
  std::vector<SdbSymbol*> syms;
  for (auto p = db->SymAdrIdx.First(); p; p = db->SymAdrIdx.Next(p)) syms.push_back(static_cast<SdbSymbol*>(*p));
  std::printf("load: %.3f s, peak memory %.1f MB (%.1f MB before), %zu symbols\n", t1 - t0, PeakKb() / 1024.0,
              before / 1024.0, syms.size());
  std::mt19937 rng(42);
  const uint32_t lo = 0x08000000, hi = 0x08000000 + 0x400000;
  std::uniform_int_distribution<uint32_t> addr(lo, hi);
  const int n = 100000;
  std::vector<uint32_t> addrs(n);
  for (auto& a : addrs) a = addr(rng) & ~1u;
  size_t hits = 0;
  double t2 = Now();
  for (uint32_t a : addrs) {
    SdbIter s = SdbFindSymbolByAddress(1, a, db);
    SdbIter x = SdbFindXrefByAddress(1, a, db);
    hits += (s.Index != nullptr) + (x.Index != nullptr);
  }
  double t3 = Now();
  std::printf("address lookups (symbol + line): %d in %.3f s, %.0f ns each (%zu answered)\n", n, t3 - t2,
              (t3 - t2) * 1e9 / n, hits);
  std::uniform_int_distribution<size_t> pick(0, syms.empty() ? 0 : syms.size() - 1);
  std::vector<std::string> names(n);
  for (auto& s : names) s = syms.empty() ? "main" : SdbSymbolName(syms[pick(rng)], false);
  hits = 0;
  double t4 = Now();
  for (auto& s : names) hits += SdbFindSymbolByName(s.c_str(), db).Position != nullptr;
  double t5 = Now();
  std::printf("name lookups: %d in %.3f s, %.0f ns each (%zu found)\n", n, t5 - t4, (t5 - t4) * 1e9 / n, hits);
  SdbTerminate();
  return 0;
}
