// The EmbeddedICE module's register view ("!eice", "EmbeddedICE"): a refreshing view form
// that writes the module's register lines from line 0 on every poll.
#include <cstring>
#include <string>
#include <vector>

#include "IceModule.h"
#include "ZvRegistry.h"
#include "ZvViewForm.h"

namespace {

using FillLines = std::vector<std::string> (*)();

void Poll(void* UserData, int) {
  FillLines Fill;
  std::memcpy(&Fill, UserData, sizeof Fill);
  HostViewHome();
  for (const std::string& Line : Fill()) {
    HostViewPrint(Line.c_str());
    HostViewNewLine();
  }
}

bool CreateView(const char* Title, uint32_t Columns, uint32_t Lines, FillLines Fill) {
  void* Data = ViewCreate(sizeof Fill, Poll, nullptr);
  if (!Data) return false;
  std::memcpy(Data, &Fill, sizeof Fill);
  HostViewSetSize(Columns, Lines, Lines);
  HostViewSetTitle(Title);
  return true;
}

}  // namespace

ZV_COMPONENT(IceWindow, kLayerViews) { ArmIceViews.CreateView = CreateView; }
