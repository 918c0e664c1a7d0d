// SC144xx identification and chip sets on the virtual part: the digits at the CPU type's
// address, the accepted numbers, the 2-second cache seen on the access log, Force, the
// status label, other debug modules; the RAM ranges, the boot-ROM test, the crystal and the
// system-clock formulas.
#include <algorithm>
#include <set>

#include "Sc144xxFixture.h"
#include "TargetId.h"
#include "TargetSteps.h"
#include "ZvAddressExpr.h"
#include "ZvFlashMonitor.h"

namespace {

// Fixture for the identification tests. Time comes from a manual clock and target reads are
// counted on the bus access log, so a test can tell an answer from the cache (no new access) from
// one read off the part.
class Sc144xxChipTest : public Sc144xxTest {
 protected:
  // The tick count stands still unless the test moves it.
  zvclock::ManualSource Clock{5'000'000'000ull};
  // Declared after Clock because it holds Clock's address: members are destroyed in reverse order,
  // so the source is released before the clock goes away.
  zvclock::ScopedSource UseClock{&Clock};

  // Loads the bytes straight into the model's memory. This adds nothing to the access log and
  // leaves the cached number alone, so a test must force a read or let the cache expire before the
  // new digits count.
  void PokeId(uint32_t Address, const std::string& Bytes) {
    Model([&](pvsim::Sc144xxTarget& T) {
      T.Bus().Load(Address, std::vector<uint8_t>(Bytes.begin(), Bytes.end()));
    });
  }
  size_t Reads() { return BusAccesses().size(); }
  std::vector<std::string> Labels() { return Events.TextsOf(kZvDeviceStatus); }
};

TEST_F(Sc144xxChipTest, ReadsTheDigitsWhereTheCpuTypeKeepsThem) {
  StartChip(110, pvsim::kSc144xxCr16cPlus);
  EXPECT_EQ(GetSc144xxChip(true), 110u);
  ASSERT_EQ(BusLines(), std::vector<std::string>{"R 24 FFFBF8"});
  // The same part, but the project says CR16C: the digits at 0xFFFFFA decide.
  ZvConfig.Cpu = kCpuCr16c;
  // Zero because no accepted digits lie at 0xFFFFFA yet; the 110 at 0xFFFBF8 is not used as a
  // fallback. Force is needed throughout, as the clock stands still.
  EXPECT_EQ(GetSc144xxChip(true), 0u);
  PokeId(0xFFFFFA, "430");
  EXPECT_EQ(GetSc144xxChip(true), 430u);
  EXPECT_EQ(BusLines().back(), "R 24 FFFFFA");
  // A CPU type without identification digits: no read at all.
  ClearAccesses();
  ZvConfig.Cpu = kCpuCr16b;
  EXPECT_EQ(GetSc144xxChip(true), 0u);
  EXPECT_EQ(Reads(), 0u);
}

TEST_F(Sc144xxChipTest, AcceptsOnlyTheKnownNumbers) {
  StartChip(441);
  struct Case {
    std::string Digits;
    uint32_t Chip;
  };
  // Both edges of the range 428..491 are here with their outer neighbours 427 and 492, then digits
  // that form an unlisted number, bytes that are no digits (0x00, 0xFF) and a letter in the
  // middle.
  const Case cases[] = {
      {"441", 441}, {"428", 428}, {"491", 491}, {"492", 0}, {"427", 0}, {"110", 110},
      {"111", 111}, {"112", 0},   {"241", 241}, {"242", 242}, {"243", 0}, {"000", 0},
      {std::string(3, '\0'), 0}, {std::string(3, '\xFF'), 0}, {"4A1", 0}, {"999", 0},
  };
  for (const Case& c : cases) {
    PokeId(0xFFFBF8, c.Digits);
    // Without Force an accepted number would stay cached and answer for the next case too.
    EXPECT_EQ(GetSc144xxChip(true), c.Chip) << c.Digits;
  }
  // The pure form agrees on every number 0..999.
  for (uint32_t n = 0; n < 1000; ++n) {
    // Splits n into three ASCII digits with leading zeros: 428 gives '4', '2', '8' and 7 gives
    // '0', '0', '7'.
    const uint8_t d[3] = {uint8_t('0' + n / 100), uint8_t('0' + n / 10 % 10), uint8_t('0' + n % 10)};
    const bool accepted = n == 110 || n == 111 || n == 241 || n == 242 || (n >= 428 && n <= 491);
    EXPECT_EQ(Sc144xxChipFromDigits(d), accepted ? n : 0u) << n;
  }
}

TEST_F(Sc144xxChipTest, CachesForTwoSecondsAndForceReadsAgain) {
  StartChip(450);
  EXPECT_EQ(GetSc144xxChip(false), 450u);
  EXPECT_EQ(Reads(), 1u);
  Clock.Advance(1'999'000'000ull);
  EXPECT_EQ(GetSc144xxChip(false), 450u);
  // AttachedChip and the monitor's seam are answered from the same cache, so neither adds a read.
  EXPECT_EQ(AttachedChip(), 450u);
  EXPECT_EQ(MonitorSeams.GetSc144xxChip(false), 450u);
  EXPECT_EQ(Reads(), 1u) << "within 2 s the cache answers";
  EXPECT_EQ(GetSc144xxChip(true), 450u);
  EXPECT_EQ(Reads(), 2u) << "Force reads the target";
  Clock.Advance(2'000'000'000ull);
  EXPECT_EQ(GetSc144xxChip(false), 450u);
  EXPECT_EQ(Reads(), 3u) << "after 2 s the target is read again";
  // A changed part is seen once the cache has run out.
  PokeId(0xFFFBF8, "452");
  // Still the old number: changing the part's memory does not drop the cache.
  EXPECT_EQ(GetSc144xxChip(false), 450u);
  // Exactly 2 s after the read that filled the cache, so an age equal to the limit already counts
  // as expired.
  Clock.Advance(2'000'000'000ull);
  EXPECT_EQ(GetSc144xxChip(false), 452u);
}

// A result of 0 costs a read at each call, and in return a part that becomes readable is found at
// once: the clock is never advanced here, yet the last call sees 441.
TEST_F(Sc144xxChipTest, ARejectedReadIsNotCached) {
  StartChip(441);
  PokeId(0xFFFBF8, "492");
  EXPECT_EQ(GetSc144xxChip(false), 0u);
  EXPECT_EQ(GetSc144xxChip(false), 0u);
  EXPECT_EQ(Reads(), 2u);
  PokeId(0xFFFBF8, "441");
  EXPECT_EQ(GetSc144xxChip(false), 441u);
}

// The registers of an identified part are no place for code: a code address there is
// refused from what the identification knows, without a read of the part; before the part
// is known nothing is refused.
TEST_F(Sc144xxChipTest, NoCodeAddressInTheRegisterBlockOfAnIdentifiedPart) {
  StartChip(480);
  std::string error;
  // The same address is refused further down; here it passes because nothing has identified the
  // part yet.
  EXPECT_TRUE(CheckCodeAddress(1, 0xFF4010, nullptr, &error)) << error;
  EXPECT_EQ(GetSc144xxChip(false), 480u);
  // Drops the identification's own read from the log, so that the count at the end covers the
  // address checks alone.
  ClearAccesses();
  const struct {
    // 0xFF0000 and 0xFFFFFE are the first and last even addresses of the block; 0xFEF7FE and
    // 0xF0000 lie below it.
    uint32_t Address;
    bool Taken;
  } cases[] = {{0xFF4010, false}, {0xFF0000, false}, {0xFFFFFE, false}, {0xFEF7FE, true}, {0xF0000, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(CheckCodeAddress(1, c.Address, nullptr, &error), c.Taken) << std::hex << c.Address;
    if (!c.Taken) {
      char want[160];
      std::snprintf(want, sizeof want,
                    "Code address %X is in the SC144xx register block FF0000..FFFFFF, where the CR16C+ runs no code",
                    c.Address);
      EXPECT_EQ(error, want);
    }
  }
  EXPECT_EQ(Reads(), 0u);
}

TEST_F(Sc144xxChipTest, PostsTheStatusLabelOnChangeAndOnForce) {
  StartChip(441);
  Events.Clear();
  GetSc144xxChip(false);
  // Past the cache's 2 s, so the next call really reads the part, and the missing label comes from
  // the unchanged number and not from a cached answer.
  Clock.Advance(3'000'000'000ull);
  GetSc144xxChip(false);  // same number: no new label
  EXPECT_EQ(Labels(), std::vector<std::string>{" SC14441 "});
  GetSc144xxChip(true);
  EXPECT_EQ(Labels(), (std::vector<std::string>{" SC14441 ", " SC14441 "}));
  PokeId(0xFFFBF8, std::string(3, '\0'));
  Clock.Advance(3'000'000'000ull);
  GetSc144xxChip(false);
  // A part that is no longer recognised clears the label: an empty text is posted, the third after
  // the first identification and the forced one.
  EXPECT_EQ(Labels().back(), "");
  EXPECT_EQ(Labels().size(), 3u);
}

// The SDI+ connect asks the part once with force: read although the cache still holds the
// number, and its label posted although unchanged.
TEST_F(Sc144xxChipTest, TheSdiConnectReadsThePartAfresh) {
  StartChip(441);
  // Fills the cache first. With the clock standing still, only a forced read can put the access
  // expected below on the log.
  EXPECT_EQ(GetSc144xxChip(false), 441u);
  Events.Clear();
  ClearAccesses();
  Connect();
  const std::vector<std::string> lines = BusLines();
  // Counts this one line instead of comparing the whole log, so other accesses made by the connect
  // do not matter.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "R 24 FFFBF8"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(Labels(), std::vector<std::string>{" SC14441 "});
}

TEST_F(Sc144xxChipTest, OtherDebugModulesGiveZeroWithoutTouchingTargetOrLabel) {
  StartChip(441);
  EXPECT_EQ(GetSc144xxChip(false), 441u);
  Events.Clear();
  ClearAccesses();
  for (uint32_t module : {kModuleEjtag, kModuleSwd}) {
    ZvConfig.DebugModule = module;
    EXPECT_EQ(GetSc144xxChip(false), 0u);
    // Even Force reads nothing under another debug module, and the label stays as it was although
    // the result is 0.
    EXPECT_EQ(GetSc144xxChip(true), 0u);
  }
  EXPECT_EQ(Reads(), 0u);
  EXPECT_TRUE(Labels().empty());
  // The cache was dropped: back on SDI+ the part is read again.
  ZvConfig.DebugModule = kModuleSdi;
  EXPECT_EQ(GetSc144xxChip(false), 441u);
  // The clock has not moved, so a cache that had survived the other modules would have answered
  // with no read at all.
  EXPECT_EQ(Reads(), 1u);
}

TEST_F(Sc144xxChipTest, BootRomOfCr16cPartsByRevision) {
  struct Case {
    uint32_t Chip;
    char Revision;
    bool BootRom;
  };
  // Part 428 has the boot ROM from revision C on, 429 from A on ('@' is the character just before
  // 'A'). Parts 480 and 441 give false even with a late revision letter.
  const Case cases[] = {
      {428, 'B', false}, {428, 'C', true}, {428, 'D', true}, {429, '@', false}, {429, 'A', true},
      {430, 'A', true},  {436, 'A', true}, {471, 'A', true}, {480, 'A', false}, {441, 'Z', false},
  };
  StartChip(428, pvsim::kSc144xxCr16c);
  for (const Case& c : cases) {
    // Digits, configuration letter, revision letter, mode byte.
    PokeId(0xFFFFFA, std::to_string(c.Chip) + 'A' + c.Revision + '\0');
    // The clock stands still between cases, so the answer must come from the bytes just loaded: a
    // cached 428 would turn 429 with revision A into false.
    EXPECT_EQ(Sc144xxHasBootRom(), c.BootRom) << c.Chip << c.Revision;
  }
  ZvConfig.Cpu = kCpuCr16cPlus;
  // The last case's bytes, 441 with revision Z, are still in place and gave false a moment ago, so
  // the CPU type alone changes the answer.
  EXPECT_TRUE(Sc144xxHasBootRom());
}

TEST(Sc144xxSets, MembersAreExactlyThoseOfTheTable) {
  const std::set<uint32_t> N = {110, 111, 241, 242, 441, 442, 443, 444, 446,
                                447, 448, 450, 452, 480, 481, 482, 488, 491};
  const std::set<uint32_t> B = {111, 241, 242, 441, 442, 443, 444, 446, 447, 448, 491};
  const std::set<uint32_t> D = {110, 111, 443, 444, 446, 447, 448, 491};
  // Runs over all three-digit numbers, so a number wrongly added to a set fails just as a lost one
  // does. For example 482 must be in N, P, F and F4 but not in B, D or E, and 445, accepted but
  // not in N, must be in Older.
  for (uint32_t c = 0; c < 1000; ++c) {
    const bool accepted = c == 110 || c == 111 || c == 241 || c == 242 || (c >= 428 && c <= 491);
    EXPECT_EQ(Sc144xxAccepted(c), accepted) << c;
    EXPECT_EQ(Sc144xxInSetN(c), N.count(c) == 1) << c;
    EXPECT_EQ(Sc144xxInSetP(c), N.count(c) == 1 && c != 450 && c != 452) << c;
    EXPECT_EQ(Sc144xxInSetB(c), B.count(c) == 1) << c;
    EXPECT_EQ(Sc144xxInSetD(c), D.count(c) == 1) << c;
    EXPECT_EQ(Sc144xxInSetF(c), c >= 480 && c <= 482) << c;
    EXPECT_EQ(Sc144xxInSetF4(c), (c >= 480 && c <= 482) || c == 488) << c;
    EXPECT_EQ(Sc144xxInSetE(c), c == 450 || c == 452) << c;
    EXPECT_EQ(Sc144xxInSetOlder(c), accepted && N.count(c) == 0) << c;
  }
}

TEST(Sc144xxFacts, RamRanges) {
  struct Case {
    uint32_t Chip, Start, End;
  };
  const Case cases[] = {
      {110, 0, 0xFFF},       {111, 0, 0xFFF},       {241, 0, 0x3FFF},      {448, 0, 0x3FFF},
      {491, 0, 0x3FFF},      {428, 0, 0x17FF},      {431, 0x8000, 0xADFF}, {434, 0x8000, 0x9FFF},
      {471, 0x8000, 0x9FFF}, {488, 0x8000, 0x9FFF}, {437, 0, 0x29FF},      {452, 0, 0x5FFF},
      {481, 0x6000, 0x9FFF}, {445, 0, 0},           {0, 0, 0},             {433, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts from values that no case expects, which shows that both locations are written each
    // time. Numbers without a known range, 445 and 433 among them, give space 1 and 0..0 and are
    // not left untouched.
    CpuLocation s{9, 9}, e{9, 9};
    GetSc144xxRamRange(c.Chip, &s, &e);
    EXPECT_EQ(s, (CpuLocation{1, c.Start})) << c.Chip;
    EXPECT_EQ(e, (CpuLocation{1, c.End})) << c.Chip;
  }
}

// The system-clock formulas, worked by hand from the register meanings.
TEST(Sc144xxFacts, SystemClockFormulas) {
  struct Case {
    const char* What;
    uint32_t Chip, Crystal;
    Sc144xxClockRegs R;
    uint32_t Hz;
  };
  auto regs = [](uint16_t R00, uint16_t R10, uint16_t R12, uint16_t R18) {
    Sc144xxClockRegs r;
    r.R00 = R00, r.R10 = R10, r.R12 = R12, r.R18 = R18;
    return r;
  };
  // The low bits of R00 divide, R10 selects and enables the PLL (bits 3 and 4), and R12 from bit 2
  // up is the multiplier index. For "PLL x18 /2", 0x14 >> 2 is index 5, so 10368000 * 18 =
  // 186624000, halved to 93312000 because bit 12 of R10 is clear. A selected PLL that is off, or a
  // reserved multiplier, gives 0 Hz.
  const Case cases[] = {
      // Crystal, divider 1.
      {"xtal /1", 441, 10368000, regs(1, 0, 0, 0), 10368000},
      {"xtal /3", 441, 10368000, regs(3, 0, 0, 0), 3456000},
      {"xtal divider 0 is /8", 441, 10368000, regs(0, 0, 0, 0), 1296000},
      {"xtal /16 then /1", 441, 10368000, regs(0x201, 0, 0, 0), 648000},
      {"R18 bit 1 halves the crystal", 441, 20736000, regs(1, 0, 0, 2), 10368000},
      {"R18 bit 1 not for older parts", 430, 20736000, regs(1, 0, 0, 2), 20736000},
      // PLL on and selected: index 5 (x18), halved unless bit 12.
      {"PLL x18 /2", 441, 10368000, regs(1, 0x18, 0x14, 0), 93312000},
      {"PLL x18 undivided", 441, 10368000, regs(1, 0x1018, 0x14, 0), 186624000},
      {"PLL input halved", 441, 10368000, regs(1, 0x1018, 0x15, 0), 93312000},
      {"PLL output halved", 441, 10368000, regs(1, 0x101C, 0x14, 0), 93312000},
      {"PLL selected but off", 441, 10368000, regs(1, 0x1008, 0x14, 0), 0},
      {"PLL on, not selected", 441, 10368000, regs(2, 0x10, 0x14, 0), 5184000},
      {"110 table index 1 is x9", 110, 10368000, regs(1, 0x1018, 0x04, 0), 93312000},
      {"others index 1 is x8", 441, 10368000, regs(1, 0x1018, 0x04, 0), 82944000},
      {"reserved multiplier 0", 441, 10368000, regs(1, 0x1018, 0x0C, 0), 0},
      {"450 uses R18", 450, 20736000, regs(1, 0, 0, 2), 10368000},
      {"truncated", 441, 10368000, regs(7, 0, 0, 0), 1481142},
  };
  for (const Case& c : cases) EXPECT_EQ(Sc144xxSystemClockP(c.Chip, c.Crystal, c.R), c.Hz) << c.What;

  // One register set is carried through all the steps below, so their order matters: each step
  // changes only some registers and relies on the values left by the ones before.
  Sc144xxClockRegs r;
  r.R00 = 0x20;  // crystal, divider 0 means 8
  EXPECT_EQ(Sc144xxSystemClock452(10368000, r), 1296000u);
  r.R02 = 2;
  EXPECT_EQ(Sc144xxSystemClock452(10368000, r), 5184000u);
  r.R00 = 0;  // PLL source, PLL off
  EXPECT_EQ(Sc144xxSystemClock452(10368000, r), 0u);
  r.R3A = 0x10, r.R3C = 0x0C;  // index 3 is x1 here
  // R02 is still 2 from the step above: 10368000 * 1 / 2.
  EXPECT_EQ(Sc144xxSystemClock452(10368000, r), 5184000u);
  r.R02 = 0;  // PLL source, divider 0 means 16
  r.R3C = 0x1C;  // x16
  EXPECT_EQ(Sc144xxSystemClock452(10368000, r), 10368000u);
  r.R3A = 0x14, r.R3C = 0x1D;  // x16, input and output halved
  // The input is halved to 5184000, times 16 is 82944000, halved again is 41472000, and divider 0,
  // meaning 16, leaves 2592000.
  EXPECT_EQ(Sc144xxSystemClock452(10368000, r), 2592000u);
}

TEST_F(Sc144xxChipTest, CrystalFromTheInterfaceClock) {
  StartChip(441);
  // A crystal that is already known, a first argument other than 0, is returned unchanged; the
  // cases below pass 0 to have it derived.
  EXPECT_EQ(DeriveSc144xxCrystal(13000000, 441), 13000000u);
  struct Case {
    uint32_t Chip, Clock;
    uint16_t R18;
    uint32_t Crystal;
  };
  // With bit 1 of R18 set the clock counts as half the crystal, so 12 MHz means 24 MHz; with it
  // clear 12 MHz is taken as it is. A clock above the crystal is scaled down (72 MHz gives 12
  // MHz), 5.184 MHz is doubled in both settings, and for 430 nothing is derived.
  const Case cases[] = {
      {450, 12288000, 0, 12288000}, {450, 12000000, 0, 12000000}, {450, 5184000, 0, 10368000},
      {441, 5184000, 2, 10368000},  {441, 12000000, 2, 24000000}, {441, 96000000, 2, 24000000},
      {441, 10368000, 2, 20736000}, {441, 24000000, 0, 24000000}, {441, 12000000, 0, 12000000},
      {441, 72000000, 0, 12000000}, {441, 5184000, 0, 10368000},  {430, 12000000, 0, 0},
  };
  for (const Case& c : cases) {
    Sc144xxWrite16(0xFF4018, c.R18);
    ProbeClockTimes10 = c.Clock;
    EXPECT_EQ(DeriveSc144xxCrystal(0, c.Chip), c.Crystal) << c.Chip << " " << c.Clock;
  }
}

TEST(Sc144xxPvsimOption, ParsesChipAndCpu) {
  pvsim::Sc144xxOptions o;
  std::string error;
  ASSERT_TRUE(pvsim::ParseSc144xxOption("450", &o, &error));
  EXPECT_EQ(o.Chip, 450u);
  EXPECT_EQ(o.Cpu, 0u);
  ASSERT_TRUE(pvsim::ParseSc144xxOption("428,cr16c", &o, &error));
  EXPECT_EQ(o.Cpu, 1u);
  ASSERT_TRUE(pvsim::ParseSc144xxOption("441,4", &o, &error));
  EXPECT_EQ(o.Cpu, 4u);
  // Refused are an empty text, a missing or non-numeric chip, a number of four digits, and a CPU
  // of 2, where 4 was taken above.
  for (const char* bad : {"", "x", "441,2", "1000", "44a", ",4"})
    EXPECT_FALSE(pvsim::ParseSc144xxOption(bad, &o, &error)) << bad;
}

}  // namespace
