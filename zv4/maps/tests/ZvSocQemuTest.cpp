// SoC detection on QEMU's machines behind the virtual probe's QEMU backend: the
// lm3s6965evb (a Cortex-M3 of no supported family, a block of its own at the Kinetis SIM's
// addresses) gets no family and no chip text; the microbit is an nRF5x when the Soc
// setting names the family (QEMU leaves its hardware id unset).
#include <QCoreApplication>

#include "DeviceStatus.h"
#include "MapsTestSupport.h"
#include "TargetMemory.h"
#include "ZvConfig.h"
#include "ZvEvents.h"

namespace {
struct MachineCase {
  const char* Machine;
  uint32_t Setting, Family;
  std::vector<std::string> Texts;
};

const MachineCase kMachines[] = {
    {"lm3s6965evb", kSocAuto, kSocAuto, {}},
    {"microbit", kSocNordic, kSocNordic, {" nRF5x "}},
};
}  // namespace

class SocQemuTest : public MapsTest, public testing::WithParamInterface<MachineCase> {};
INSTANTIATE_TEST_SUITE_P(Qemu, SocQemuTest, testing::ValuesIn(kMachines),
                         [](const auto& Info) { return std::string(Info.param.Machine); });

TEST_P(SocQemuTest, TheMachineGetsItsOwnFamilyOrNone) {
  const MachineCase& c = GetParam();
  std::string error;
  if (!ConnectQemu(c.Machine, &error)) GTEST_SKIP() << error;
  ZvConfig.Soc = c.Setting;
  ResetSocDetection();
  DeviceStatus status(false);
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_EQ(status.Taken(), c.Texts);
  EXPECT_EQ(SocDetect(false), c.Family);  // the poll's detection too
  // The detectors' reads of words this machine does not map (other families' ids, an nRF52
  // word on the nRF51) take bus faults: they are no failure of an operation that asks for
  // the family, such as a reset's chip check.
  const ProbeCallWatch watch;
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_FALSE(watch.Failed());
  SocCreateDefaultMaps();
  EXPECT_EQ(MapRegistry.empty(), c.Family == kSocAuto);
}
