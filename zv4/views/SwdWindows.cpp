// The SWD module's two windows on the frame's generic forms: the access-port survey
// ("SWD Registers") in a tree form, the break-in test ("SWD Break In") in a refresh view.
// The component SwdWindows fills the SWD module's window hooks and adds the commands
// "!swdr" and "!swdb".
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "SwdModule.h"
#include "ZvCommandTable.h"
#include "ZvTreeForm.h"
#include "ZvRegistry.h"
#include "ZvViewForm.h"

namespace {

constexpr FormId kSurveyId{0x53574452, 0x52454753, 0x00000082, 0};   // "SWDR" "REGS"
constexpr FormId kBreakInId{0x53574442, 0x4E494B52, 0x00000093, 0};  // "SWDB" "RKIN"
constexpr const char* kSurveyTitle = "SWD Registers";

// The survey's tree form, kept in the form's own user-data block.
struct SurveyForm final : SwdTreeForm {
  ZvTreeForm* Form = nullptr;
  void* AddItem(void* Parent, const char* Text, bool HasChildren) override {
    return Form->AddItem(static_cast<QTreeWidgetItem*>(Parent), Text, HasChildren, true);
  }
  void ExpandItem(void* Item) override { Form->ExpandItem(static_cast<QTreeWidgetItem*>(Item)); }
  void PassKey() override { Form->PassKey() = 1; }
  void Close() override { ZvCloseForm(Form); }
};
static_assert(sizeof(SurveyForm) <= kTreeUserDataSize);

void SurveyKey(void* UserData, int Key) { SwdSurveyKey(*static_cast<SurveyForm*>(UserData), Key); }

bool Activate(const char* Title) {
  const FormId& Id = std::strcmp(Title, kSurveyTitle) == 0 ? kSurveyId : kBreakInId;
  return &Id == &kSurveyId ? TreeActivate(Id.A, Id.B, Id.C, Id.D)
                           : ViewActivate(Id.A, Id.B, Id.C, Id.D);
}

SwdTreeForm* CreateTree(const char* Title) {
  ZvTreeForm* Form = TreeCreate(nullptr, nullptr, SurveyKey);
  if (!Form) return nullptr;
  Form->Id() = kSurveyId;
  Form->SetTitle(Title);
  auto* Survey = new (Form->UserData()) SurveyForm;
  Survey->Form = Form;
  return Survey;
}

void BreakInPoll(void* UserData, int) {
  std::vector<std::string> Lines;
  RefreshSwdBreakIn(static_cast<SwdBreakInBlock*>(UserData), &Lines);
  HostViewClear();
  for (const std::string& Line : Lines) {
    HostViewPrint(Line.c_str());
    HostViewNewLine();
  }
}

bool CreateBreakInView(const char* Title, uint32_t Columns, uint32_t Lines,
                       const SwdBreakInBlock& Block) {
  void* UserData = ViewCreate(sizeof(SwdBreakInBlock), BreakInPoll, nullptr);
  if (!UserData) return false;
  std::memcpy(UserData, &Block, sizeof Block);
  HostViewSetId(kBreakInId.A, kBreakInId.B, kBreakInId.C, kBreakInId.D);
  HostViewSetSize(Columns, Lines, Lines);
  HostViewSetTitle(Title);
  return true;
}
}  // namespace

ZV_COMPONENT(SwdWindows, kLayerViews) {
  SwdWindows.Activate = Activate;
  SwdWindows.CreateTree = CreateTree;
  SwdWindows.CreateBreakInView = CreateBreakInView;
  AddCommandHandler("!swdr", [](const ZvCommandArgs&) { ShowSwdRegisters(); });
  AddCommandHandler("!swdb", [](const ZvCommandArgs& A) { ShowSwdBreakIn(ArgNumber(A, 0, kSwdBreakInDefaultLoops)); });
}
