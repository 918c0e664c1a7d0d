// Components that nothing refers to: they reach the test program only because their
// library is linked whole.
#include <string>
#include <vector>

#include "ZvRegistry.h"

std::vector<std::string>& InstallTrace();

ZV_COMPONENT(High, kLayerViews) { InstallTrace().push_back("High"); }
ZV_COMPONENT(LowB, kLayerTargetAccess) {
  InstallTrace().push_back("LowB");
  AddCommandHandler("zz", [](const ZvCommandArgs&) {});
}
ZV_COMPONENT(LowA, kLayerTargetAccess) { InstallTrace().push_back("LowA"); }
