// bench_flash: a whole load (read, patch, erase, write, verify) of a 256 KB and a 1 MB
// image into the flash of the virtual probe's monitor model, through the load pipeline,
// the monitor-driven nRF5x area, the flash monitor's host side and the real MirkApi.so;
// and of a 64 KB image into the internal flash of an SC14480 and the SPI flash of an
// SC14452, whose CR16C monitor programs execute on the parts' modelled cores, and into the
// SPI flash of a DA14195 and the QSPI flash of a DA1469x, whose Cortex-M0 and Cortex-M33
// monitor programs execute on the parts' cores.
//
// The virtual probe runs in a child process, so that the CPU time measured here is the
// host side's alone. Reported per run:
//   payload bytes per second through the host side (wall clock), and on the target's
//     virtual clock (what the simulated link and flash timing allow);
//   link bytes against payload bytes: every byte of every request packet the probe
//     received (4-byte header and payload), divided by the image size; and the same for
//     the requests that carry block data (64 payload bytes or more), where compression
//     shows;
//   probe requests per KB of payload;
//   host CPU (user + system of this process) per MB of payload.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ZvRegistry.h"
#include "CpuHooks.h"
#include "HelpSwitch.h"
#include "RunControl.h"
#include "MapsTestSupport.h"
#include "MonitorChips.h"
#include "Sc144xxChip.h"
#include "Sc144xxIntFlashModel.h"
#include "Sc144xxSpiModel.h"
#include "Sc144xxTarget.h"
#include "Da14xxxTarget.h"
#include "Da1469xQspi.h"
#include "Da14xxxSpi.h"
#include "SparseTarget.h"
#include "ProbeBinding.h"
#include "Sdb.h"
#include "TargetMemory.h"
#include "TempDir.h"
#include "VirtualProbe.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvlLoad.h"

namespace {

// ---- the probe process -------------------------------------------------------------------

// The link's cost per byte on the virtual clock.
constexpr uint64_t kLinkByteNs = 250;

struct ProbeCounters {
  uint64_t Requests = 0;
  uint64_t RequestBytes = 0;
  uint64_t DataBytes = 0;  // of requests that carry at least 64 payload bytes (block data)
  uint64_t VirtualNs = 0;
  // The shortest time a byte took on the flash's serial bus while the monitor moved bytes
  // (the clock the part's registers gave then; 0: no serial bus, or nothing moved).
  double BusByteNs = 0;
  // The host time the part did not live (pvsim::ServerStats): all of it, and what of it the
  // host and the probe spent waiting for a processor (a machine busy with other work).
  uint64_t NotLivedNs = 0;
  uint64_t StarvedNs = 0;
};

// The flash's serial bus of the part, if it has one: the time of a byte at the clock its
// registers give now (0: no clock) and how many transfers it has made so far.
bool SerialBus(pvsim::SparseTarget& Target, double* ByteNs, uint64_t* Moved) {
  if (pvsim::Da14xxxSpi* spi = pvsim::Da14xxxSpi::Of(Target)) {
    const double hz = spi->ClockHz();
    *ByteNs = hz > 0 ? 8e9 / hz : 0;
    *Moved = spi->Transfers;
    return true;
  }
  if (pvsim::Da1469xQspi* qspi = pvsim::Da1469xQspi::Of(Target)) {
    const double hz = qspi->ClockHz();
    *ByteNs = hz > 0 ? 8e9 / hz : 0;
    *Moved = qspi->BytesShifted;
    return true;
  }
  if (pvsim::Sc144xxSpi* spi = pvsim::Sc144xxSpi::Of(Target)) {
    const uint64_t ns = spi->TransferNs(1);
    *ByteNs = ns == UINT64_MAX ? 0 : double(ns);
    *Moved = spi->Transfers;
    return true;
  }
  return false;
}

// A 1 MB part of the same family: 4 KB pages (the FICR says so), page erase and word
// programming times of the larger nRF5x parts.
pvsim::monitor::MonitorChip LargeChip() {
  pvsim::monitor::MonitorChip c = pvsim::monitor::Nrf51Chip();
  c.Name = "nrf5x-1m";
  c.Variant.FlashSize = 1024 * 1024;
  c.Variant.RamSize = 64 * 1024;
  c.Flash = {0, 1024 * 1024, 4096, 4};
  for (auto& [address, value] : c.Words) {
    if (address == 0x10000010) value = 0x1000;  // CODEPAGESIZE
    if (address == 0x10000014) value = 256;     // CODESIZE (pages)
  }
  c.PageEraseUs = 85000;
  c.ProgramUs = 41;
  return c;
}

// The child: serves one probe until killed; answers 'R' (reset counters) and 'Q' (send
// counters) on the command pipe. The request log is drained every millisecond.
using TargetMaker = std::function<std::unique_ptr<pvsim::TargetModel>()>;

[[noreturn]] void ServeProbe(const TargetMaker& Make, uint64_t LatencyNs, const std::string& Dir,
                             int CommandFd, int ReplyFd) {
  pvsim::ProbeOptions o;
  o.Class = 3;
  o.Dir = Dir;
  o.Name = "bench0";
  o.SerialPort = false;
  std::string error;
  auto probe = pvsim::VirtualProbe::Start(o, &error, Make());
  // The link: every request costs its latency on the virtual clock, plus 250 ns a byte.
  if (probe) probe->With([&](pvsim::ProbeModel& m) { m.Sparse()->SetCosts(LatencyNs, kLinkByteNs); });
  char ready = probe ? 'Y' : 'N';
  if (write(ReplyFd, &ready, 1) != 1 || !probe) _exit(1);
  ProbeCounters counters;
  uint64_t busMoved = 0;
  // The counters as the probe has them now: taken on every turn of the loop (the request
  // log stays short) and again when they are asked for, so that the part's clock read is
  // the one of the moment the host asks (a turn's reading can be a millisecond old, many
  // requests of the part's time over a slow link).
  const auto sample = [&] {
    probe->With([&](pvsim::ProbeModel& m) {
      // The bus's clock whenever bytes moved since the last look: the fastest one counts
      // (the monitor may run the bus from a faster clock than the one it hands back).
      double byteNs = 0;
      uint64_t moved = 0;
      if (m.Sparse() && SerialBus(*m.Sparse(), &byteNs, &moved)) {
        if (moved != busMoved && byteNs > 0 && (counters.BusByteNs == 0 || byteNs < counters.BusByteNs))
          counters.BusByteNs = byteNs;
        busMoved = moved;
      }
      for (const pvsim::RequestRecord& r : m.Requests()) {
        ++counters.Requests;
        counters.RequestBytes += 4 + r.PayloadLength;
        if (r.PayloadLength >= 64) counters.DataBytes += 4 + r.PayloadLength;
      }
      m.ClearRecords();
      counters.VirtualNs = m.Sparse()->NowNs();
    });
    const pvsim::ServerStats stats = probe->Stats();
    counters.NotLivedNs = stats.NotLivedNs;
    counters.StarvedNs = stats.StarvedNs;
  };
  for (;;) {
    sample();
    pollfd p{CommandFd, POLLIN, 0};
    if (poll(&p, 1, 1) <= 0) continue;
    char command = 0;
    if (read(CommandFd, &command, 1) != 1) _exit(0);  // the host went away
    if (command == 'R') {
      counters.Requests = counters.RequestBytes = counters.DataBytes = 0;
      counters.BusByteNs = 0;
    } else if (command == 'Q') {
      sample();
      if (write(ReplyFd, &counters, sizeof counters) != ssize_t(sizeof counters)) _exit(1);
    }
  }
}

struct ProbeProcess {
  pid_t Pid = -1;
  int CommandFd = -1, ReplyFd = -1;

  bool Start(const TargetMaker& Make, uint64_t LatencyNs, const std::string& Dir) {
    int toChild[2], toParent[2];
    if (pipe(toChild) || pipe(toParent)) return false;
    Pid = fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      ServeProbe(Make, LatencyNs, Dir, toChild[0], toParent[1]);
    }
    close(toChild[0]);
    close(toParent[1]);
    CommandFd = toChild[1];
    ReplyFd = toParent[0];
    char ready = 0;
    return read(ReplyFd, &ready, 1) == 1 && ready == 'Y';
  }
  void Reset() { Send('R'); }
  ProbeCounters Counters() {
    ProbeCounters c;
    Send('Q');
    if (read(ReplyFd, &c, sizeof c) != ssize_t(sizeof c)) std::fprintf(stderr, "probe process gone\n");
    return c;
  }
  void Stop() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
    close(CommandFd);
    close(ReplyFd);
  }
  void Send(char C) {
    if (write(CommandFd, &C, 1) != 1) std::fprintf(stderr, "probe process gone\n");
  }
};

// ---- the host side -------------------------------------------------------------------------

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Firmware-like contents: the Thumb (Cortex-M0) runtime library of the cross compiler
// that builds the monitor images (an archive of objects: code, data, symbol tables), cut
// to size. Empty when it cannot be found: the caller fails, since random bytes in its
// place would measure an image that does not compress.
std::vector<uint8_t> FirmwareLikeBytes(uint32_t Size, std::string* Source) {
  std::string path;
  if (FILE* p = popen("arm-none-eabi-gcc -mthumb -mcpu=cortex-m0 -print-libgcc-file-name 2>/dev/null", "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, p)) path = line;
    pclose(p);
  }
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  *Source = path.empty() ? "arm-none-eabi-gcc's libgcc.a (the compiler is not installed)" : path;
  if (path.empty() || path.front() != '/') return {};
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), {});
  if (out.size() < Size) return {};
  out.resize(Size);
  return out;
}

// Bytes that do not compress.
std::vector<uint8_t> RandomBytes(uint32_t Size) {
  std::vector<uint8_t> out(Size);
  uint32_t x = 0x12345678;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return out;
}

struct Result {
  bool Ok = false;
  double Wall = 0, Cpu = 0, Virtual = 0;
  double NotLived = 0, Starved = 0;  // seconds of the host's time the part did not live
  ProbeCounters Probe;
};

// Where a case's image goes: the area and, for the limit, what the part's flash takes to
// erase and to program (the image's pages erased and units programmed one after the other).
struct Place {
  uint32_t MapType;
  int32_t Space;
  uint32_t Start;
  uint32_t EraseBytes, EraseUs;      // one erase: its bytes and time
  uint32_t ProgramBytes, ProgramUs;  // one program operation
  uint32_t BlockBytes = 0;           // the monitor's data area: one request per block at least
  uint32_t PageBytes = 0;            // a serial flash's program page (0: no serial bus)
  double LimitSeconds(uint32_t Size) const {
    const uint64_t erases = (Size + EraseBytes - 1) / EraseBytes;
    const uint64_t programs = (Size + ProgramBytes - 1) / ProgramBytes;
    return (double(erases) * EraseUs + double(programs) * ProgramUs) / 1e6;
  }
  // The serial bus's own share, which cannot overlap the flash's busy time (one device on
  // the bus): what a monitor that verifies must move at ByteNs a byte. Per page a write
  // enable, the program command with its address and bytes, and the same read back; per
  // erase a write enable, the erase command with its address, and the blank check's read
  // of the erased bytes. (Status reads, a few bytes each, are not counted.)
  double BusSeconds(uint32_t Size, double ByteNs) const {
    if (!PageBytes || ByteNs <= 0) return 0;
    const uint64_t erases = (Size + EraseBytes - 1) / EraseBytes;
    const uint64_t pages = (Size + PageBytes - 1) / PageBytes;
    const double bytes = double(pages) * (1 + 2 * (4 + double(PageBytes))) + double(erases) * (1 + 4 + 4 + double(EraseBytes));
    return bytes * ByteNs / 1e9;
  }
  // The link's own limit: every payload byte at the link's cost per byte and one request
  // per block (0: not given).
  double LinkSeconds(uint32_t Size, uint64_t LatencyNs) const {
    if (!BlockBytes) return 0;
    const uint64_t blocks = (Size + BlockBytes - 1) / BlockBytes;
    return (double(Size) * kLinkByteNs + double(blocks) * double(LatencyNs)) / 1e9;
  }
};

Result RunOnce(ProbeProcess& Probe, ZvMap* Area, const Place& At, const std::string& Path, uint32_t Size,
               bool Compress) {
  Result r;
  ZvPreferences.Flags = Compress ? (ZvPreferences.Flags | kPrefCompression)
                                 : (ZvPreferences.Flags & ~kPrefCompression);
  LoadSet& s = ZvConfig.Files[0];
  std::snprintf(s.Name, sizeof s.Name, "%s", Path.c_str());
  s.Flags = kLoadEnabled | kLoadCode | kLoadWrite | kLoadVerify;  // no patching: all written
  s.Format = kFmtRaw;
  s.Relocation = At.Space == 1 && At.Start == 0 ? 0 : uint32_t(At.Space);
  s.Offset = At.Start;
  const ProbeCounters before = Probe.Counters();
  Probe.Reset();
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  r.Ok = RunLoadHeadless();
  const auto wall1 = std::chrono::steady_clock::now();
  r.Cpu = CpuSeconds() - cpu0;
  r.Wall = std::chrono::duration<double>(wall1 - wall0).count();
  r.Probe = Probe.Counters();
  r.Virtual = double(r.Probe.VirtualNs - before.VirtualNs) / 1e9;
  r.NotLived = double(r.Probe.NotLivedNs - before.NotLivedNs) / 1e9;
  r.Starved = double(r.Probe.StarvedNs - before.StarvedNs) / 1e9;
  // The flash must hold the image (read back through the area after the measurement: plain
  // memory reads, or the SC14452's SPI controller from the host; the DA14195's and the
  // DA1469x's flash with plain reads where the remap shows it at 0).
  std::vector<uint8_t> back(Size);
  bool read = true;
  if (At.MapType == MapTypeDa14xxxSpi || At.MapType == MapTypeDa1469xSpi) {
    read = ReadTargetMemoryRaw(1, At.Start, back.data(), Size);
  } else if (At.MapType == MapTypeSc144xxSpi) {
    // The SC14452's flash from the host, a few hundred transfers at a time: the halted
    // part's watchdog (0xFF4C00, 2.6 s from a reload) is reloaded before each piece, as a
    // read of 64 KB takes longer than that and the chip's reset stops the SPI clock.
    for (uint32_t done = 0; done < Size; done += 512) {
      Sc144xxWrite8(0xFF4C00, 0xFF);
      read = Area->Read(At.Space, At.Start + done, back.data() + done, std::min<uint32_t>(512, Size - done)) && read;
    }
  } else {
    read = Area->Read(At.Space, At.Start, back.data(), Size);
  }
  if (!read) {
    std::fprintf(stderr, "the flash could not be read back after the load\n");
    r.Ok = false;
  }
  std::ifstream f(Path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), {});
  if (back != image) {
    std::fprintf(stderr, "flash differs from the image after the load\n");
    r.Ok = false;
  }
  return r;
}

// Limit: the flash's own time for the image; Link: the link's (0: not measured); Bus: the
// serial bus's share at the clock the monitor ran it (0: none). The part's bound is the
// flash and the bus one after the other, or the link where that takes longer ("binds");
// "bound" is the best ratio to the limit a load can reach, "of bound" the row's share of it.
void Report(const char* Name, uint64_t LatencyNs, const Place& At, uint32_t Size, bool Compress,
            const Result& R) {
  const double Limit = At.LimitSeconds(Size), Link = At.LinkSeconds(Size, LatencyNs);
  const double Bus = At.BusSeconds(Size, R.Probe.BusByteNs);
  const double kb = Size / 1024.0, mb = Size / 1048576.0;
  std::printf("%-22s %6.3f %-5s %9.0f %9.0f %6.3f %7.3f %7.3f %8.1f %9.1f %7.2f %7.2f %7.0f", Name,
              LatencyNs / 1e6, Compress ? "lzf" : "plain", Size / R.Wall,
              R.Virtual > 0 ? Size / R.Virtual : 0.0, R.Virtual > 0 ? Limit / R.Virtual : 0.0,
              double(R.Probe.RequestBytes) / Size, double(R.Probe.DataBytes) / Size,
              R.Probe.Requests / kb, R.Cpu * 1000 / mb, R.Wall, R.Virtual, R.NotLived * 1000);
  if (Link > 0) {
    const double device = Limit + Bus, best = std::max(device, Link);
    std::printf(" %6.3f %7.3f %6.3f %6.3f %6.3f %-9s", R.Virtual > 0 ? Link / R.Virtual : 0.0, Limit, Bus,
                Limit / best, R.Virtual > 0 ? best / R.Virtual : 0.0,
                Link > device ? "link" : Bus > 0 ? "flash+bus" : "flash");
    if (R.Probe.BusByteNs > 0) std::printf(" %7.1f", R.Probe.BusByteNs);
  }
  // The figures are the part's: time the host and the probe spent waiting for a processor
  // is not the part's, and a run that lost more than a hundredth of it so says.
  if (R.Virtual > 0 && R.Starved > R.Virtual / 100)
    std::printf(" starved: %.0f ms of the host's time not lived", R.NotLived * 1000);
  std::printf("%s\n", R.Ok ? "" : " FAILED");
}

// An SC144xx part whose core executes code (its CR16C monitor program), the flash working
// while the host waits.
TargetMaker Sc144xxPart(uint32_t Chip) {
  return [Chip]() -> std::unique_ptr<pvsim::TargetModel> {
    auto t = std::make_unique<pvsim::Sc144xxTarget>(Chip);
    t->EnableExecution();
    t->SetRealTime(true);
    return t;
  };
}

// A DA14195 or DA1469x: its core executes the monitor program, which drives the SPI
// controller (the DA1469x's QSPI controller in manual mode).
TargetMaker Da14xxxPart(const char* Family, uint32_t Chip) {
  return [Family, Chip]() -> std::unique_ptr<pvsim::TargetModel> { return pvsim::MakeDa14xxxTarget(Family, Chip); };
}

TargetMaker MonitorChipTarget(const pvsim::monitor::MonitorChip& Chip) {
  return [Chip] { return pvsim::monitor::MakeMonitorTarget(Chip); };
}

Place MonitorChipPlace(const pvsim::monitor::MonitorChip& Chip) {
  return {MapTypeNrf5x, 1, 0, Chip.Flash.Sector, Chip.PageEraseUs, Chip.Flash.Unit, Chip.ProgramUs};
}

}  // namespace

int main(int argc, char** argv) {
  if (HelpRequested(argc, argv)) {
    std::printf(
        "Usage: bench_flash [--quick | --sc144xx | --only TEXT]\n"
        "Loads firmware-like and random images into the virtual probe's flash and prints the\n"
        "throughput per case; --quick: the 256 KB case only; --sc144xx: the SC144xx, DA14195\n"
        "and DA1469x cases only (the parts whose monitor programs execute); --only TEXT: the\n"
        "cases whose name contains TEXT.\n");
    return 0;
  }
  // --quick: the 256 KB case only; --sc144xx: the cases whose monitor programs execute.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const bool sc144xxOnly = argc > 1 && std::strcmp(argv[1], "--sc144xx") == 0;
  const char* only = argc > 2 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;
  if (argc > 1 && std::strcmp(argv[1], "--only") == 0 && !only) {
    std::fprintf(stderr, "bench_flash: --only needs the text of a case's name\n");
    return 2;
  }
  struct Case {
    const char* Name;
    TargetMaker Make;
    Place At;
    uint32_t MapEnd;
    uint32_t Size;
    bool Random;
    bool Sc144xx;  // a CR16C part over SDI+; else a Cortex-M over SWD
    bool Lzf = true;  // the area offers compressed writes (the SC144xx internal flash does not)
  };
  // The SC144xx flash as the part models time it: internal flash 2 ms a 1 KB page, 20 us a
  // halfword; the SPI NOR 45 ms a 4 KB sector, 0.7 ms a 256-byte page program (the SC14452's
  // the DA14195's and the DA1469x's alike).
  std::vector<Case> cases = {
      {"256 KB firmware-like", MonitorChipTarget(pvsim::monitor::Nrf51Chip()),
       MonitorChipPlace(pvsim::monitor::Nrf51Chip()), 256 * 1024 - 1, 256 * 1024, false, false},
      {"1 MB firmware-like", MonitorChipTarget(LargeChip()), MonitorChipPlace(LargeChip()), 1024 * 1024 - 1,
       1024 * 1024, false, false},
      {"1 MB random", MonitorChipTarget(LargeChip()), MonitorChipPlace(LargeChip()), 1024 * 1024 - 1,
       1024 * 1024, true, false},
      {"64 KB SC14480 internal", Sc144xxPart(480), {MapTypeSc144xxInt, 1, 0xF0000, 0x400, 2000, 2, 20, 1024},
       0x18FFFF, 64 * 1024, false, true, false},
      {"64 KB SC14452 SPI", Sc144xxPart(452), {MapTypeSc144xxSpi, 6, 0, 0x1000, 45000, 256, 700, 2048, 256}, 0x1FFFFF,
       64 * 1024, false, true},
      {"64 KB DA14195 SPI", Da14xxxPart("da14xxx", 195), {MapTypeDa14xxxSpi, 6, 0, 0x1000, 45000, 256, 700, 4096, 256},
       0x3FFFFF, 64 * 1024, false, false},
      {"64 KB DA1469x QSPI", Da14xxxPart("da1469x", 2522), {MapTypeDa1469xSpi, 6, 0, 0x1000, 45000, 256, 700, 4096, 256},
       0x3FFFFF, 64 * 1024, false, false},
  };
  if (quick) cases.resize(1);
  if (sc144xxOnly) cases.erase(cases.begin(), cases.begin() + 3);
  if (only) {
    std::erase_if(cases, [only](const Case& c) { return std::strstr(c.Name, only) == nullptr; });
    if (cases.empty()) {
      std::fprintf(stderr, "bench_flash: no case's name contains \"%s\"\n", only);
      return 2;
    }
  }

  TempDir work;
  chmod(work.Path().c_str(), 0700);
  setenv("PV_VIRTUAL_DIR", work.Path().c_str(), 1);
  unsetenv("MIRKDIR");
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!getenv("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", work.Path().c_str(), 1);

  // The images, made before anything runs: a missing input stops the bench here.
  std::vector<std::vector<uint8_t>> images;
  for (const Case& c : cases) {
    std::string source;
    images.push_back(c.Random ? RandomBytes(c.Size) : FirmwareLikeBytes(c.Size, &source));
    if (images.back().empty()) {
      std::fprintf(stderr, "bench_flash: no firmware-like image of %u bytes: %s is missing or too short\n",
                   unsigned(c.Size), source.c_str());
      return 1;
    }
  }

  std::printf("%-22s %6s %-5s %9s %9s %6s %7s %7s %8s %9s %7s %7s %7s %6s %7s %6s %6s %6s %-9s %7s\n", "image",
              "ms/req", "write", "B/s host", "B/s virt", "limit", "link/B", "data/B", "req/KB", "cpu ms/MB",
              "wall s", "virt s", "lost ms", "link", "flash s", "bus s", "bound", "of bnd", "binds", "bus ns/B");
  std::fflush(stdout);
  int failures = 0;
  for (size_t n = 0; n < cases.size() * 2; ++n) {
    const Case& c = cases[n / 2];
    // A high-speed and a full-speed link.
    const uint64_t latencyNs = n % 2 ? 1'000'000 : 125'000;
    // Each chip gets a probe process of its own, started before this process has threads.
    const std::string dir = work.Path() + "/" + std::to_string(n);
    mkdir(dir.c_str(), 0700);
    ProbeProcess probe;
    if (!probe.Start(c.Make, latencyNs, dir)) {
      std::fprintf(stderr, "cannot start the virtual probe\n");
      return 1;
    }
    pid_t child = fork();
    if (child == 0) {
      // The host runs in a process of its own per case, so MirkApi and the Qt application
      // start fresh and the CPU time is this case's alone.
      setenv("PV_VIRTUAL_DIR", dir.c_str(), 1);
      static int qargc = 1;
      static char name[] = "bench_flash";
      static char* qargv[] = {name, nullptr};
      QApplication app(qargc, qargv);
      SetZvPrintSink([](const std::string&, bool) {});
      ZvConfig.Box = kProbeMirk;
      ZvConfig.PluvoSerial = 0xFFFFFFFF;
      if (c.Sc144xx) {
        ZvConfig.Cpu = kCpuCr16cPlus;
        ZvConfig.DebugModule = kModuleSdi;
        ZvConfig.JtagIf = kJtagAuto;
        ZvConfig.MaxAddress = 0xFFFFFF;
        ZvConfig.SdiSyncFlags = 8;
      } else {
        ZvConfig.Cpu = kCpuCortexM;
        ZvConfig.DebugModule = kModuleSwd;
        ZvConfig.JtagIf = kJtagSwd;
        ZvConfig.MaxAddress = 0xFFFFFFFF;
      }
      ZvConfig.Endian = 0;
      ZvConfig.DebugFlags = 0x3C;
      InstallComponents();  // the connects, the CPU modules and the chip support of this build
      ConnectTarget();
      if (LastProbeError != 0) _exit(2);
      SelectCpuModule();
      CpuRunControl(kRunHalt);
      InstallMapSeams();
      ZvMap* area = MapCreate(c.At.MapType, {c.At.Space, c.At.Start}, {c.At.Space, c.MapEnd});
      const std::string path = dir + "/image.bin";
      {
        const std::vector<uint8_t>& bytes = images[n / 2];
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
      }
      int bad = 0;
      uint64_t dataBytes[2] = {};
      for (bool compress : {true, false}) {
        if (compress && !c.Lzf) continue;
        const Result r = RunOnce(probe, area, c.At, path, c.Size, compress);
        Report(c.Name, latencyNs, c.At, c.Size, compress, r);
        std::fflush(stdout);
        bad += !r.Ok;
        dataBytes[compress] = r.Probe.DataBytes;
      }
      // A firmware-like image whose compressed blocks are not clearly smaller than the
      // plain ones means the compressed writes were not used: the LZF row measured the
      // wrong thing.
      if (c.Lzf && !c.Random && double(dataBytes[1]) > 0.9 * double(dataBytes[0])) {
        std::fprintf(stderr, "bench_flash: %s: the lzf load sent %llu block bytes against %llu "
                     "plain: compression did not take effect\n", c.Name,
                     (unsigned long long)dataBytes[1], (unsigned long long)dataBytes[0]);
        ++bad;
      }
      DisconnectTarget();
      _exit(bad);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    probe.Stop();
  }
  return failures ? 1 : 0;
}
