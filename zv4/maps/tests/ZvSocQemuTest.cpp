// SoC detection on QEMU's machines behind the virtual probe's QEMU backend: the
// lm3s6965evb (a Cortex-M3 of no supported family, a block of its own at the Kinetis SIM's
// addresses) gets no family and no chip text; the microbit is an nRF5x when the Soc
// setting names the family (QEMU leaves its hardware id unset).
#include <QCoreApplication>

#include "MapsTestSupport.h"
#include "ZvConfig.h"
#include "ZvEvents.h"

namespace {
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "zvsocqemutest";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// The device texts posted to the status bar while the object lives.
class DeviceStatus : public QObject {
 public:
  DeviceStatus() {
    App();
    ZvSetEventReceiver(this);
  }
  ~DeviceStatus() override { ZvSetEventReceiver(nullptr); }
  bool event(QEvent* Event) override {
    if (Event->type() != QEvent::Type(kZvDeviceStatus)) return QObject::event(Event);
    Texts.push_back(static_cast<ZvCustomEvent*>(Event)->Text);
    return true;
  }
  std::vector<std::string> Taken() {
    QCoreApplication::sendPostedEvents(this);
    return std::move(Texts);
  }
  std::vector<std::string> Texts;
};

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
  DeviceStatus status;
  EXPECT_EQ(SocDetect(true), c.Family);
  EXPECT_EQ(status.Taken(), c.Texts);
  EXPECT_EQ(SocDetect(false), c.Family);  // the poll's detection too
  SocCreateDefaultMaps();
  EXPECT_EQ(MapRegistry.empty(), c.Family == kSocAuto);
}
