// The flash monitor's host side against the real nRF5x monitor image running on QEMU's
// microbit machine (its NVMC is modelled), behind the virtual probe's QEMU backend: the
// same tests the monitor model passes.
#include "MonitorChipTests.h"

INSTANTIATE_TEST_SUITE_P(Qemu, MonitorChipTest,
                         testing::Values(ChipCase{"microbit", nullptr, MapTypeNrf5x, 1024,
                                                  256 * 1024}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
