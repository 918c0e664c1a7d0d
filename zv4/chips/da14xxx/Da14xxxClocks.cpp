// The DA14xxx clock tree window (see Da14xxxClocks.h); its rows are in
// Da14xxxClockRows.cpp.
#include "Da14xxxClocks.h"

#include <new>

#include "Da14xxxChip.h"
#include "ZvCommandHooks.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

// SET_FREEZE_REG: the first register of the general-purpose register block.
const Da14xxxClockRegisterDef kDa14xxxClockRegisterList[kDa14xxxClockRegisters] = {
    {"SET_FREEZE_REG", nullptr, 0x40103000, 0x40103000, 4},
    {"CLK_RC_REG", nullptr, 0x40100014, 0x40100014, 2},
    {"CLK_RC32K_REG", nullptr, 0x40100004, 0x40100004, 2},
    {"CLK_XTAL_REG", nullptr, 0x40100008, 0x40100008, 2},
    {"CLK_XTAL32K_REG", nullptr, 0x40100016, 0x40100016, 2},
    {"CLK_XTAL2_REG", nullptr, 0x40100012, 0x40100012, 2},
    {"CLK_CTRL_REG", nullptr, 0x40100030, 0x40100030, 2},
    {"CLK_PLL_CTRL_REG", nullptr, 0x40100010, 0x40100010, 2},
    {"CLK_AMBA_REG", nullptr, 0x40100000, 0x40100000, 2},
    {"SYS_CTRL_REG", nullptr, 0x40100034, 0x40100034, 2},
    {"CLK_AUX_REG", nullptr, 0x4010001A, 0x4010001A, 2},
    {"CLK_AUX2_REG", nullptr, 0x40100028, 0x40100028, 2},
    {"TIMER_CTRL_REG", nullptr, 0x40103400, 0x40103400, 2},
    {"PAD_CTRL2_REG", nullptr, 0x4010013A, 0x4010013A, 2},
    {"CLK_PER_REG", nullptr, 0x4010000C, 0x4010000C, 2},
    {"CLK_PER80_REG", nullptr, 0x4010000E, 0x4010000E, 2},
    {"PMU_CTRL_REG", nullptr, 0x40100032, 0x40100032, 2},
    {"ULP_CTRL_REG", nullptr, 0, 0x40100200, 2},
    {"BOD_CTRL_REG", nullptr, 0, 0x40100120, 2},
    {"SPI_CTRL_REG", nullptr, 0x40101200, 0x40101200, 2},
    {"CLK_DSP_REG", nullptr, 0x40100006, 0x40100006, 2},
    {"PCM1_CTRL_REG", nullptr, 0x50000500, 0x50000500, 4},
    {"PCM2_CTRL_REG", nullptr, 0x50000600, 0x50000600, 4},
    {"CLK_SPDIF_RX_REG", nullptr, 0x40100024, 0x40100024, 2},
    {"CLK_PDM_REG", nullptr, 0x40100026, 0x40100026, 2},
    {"PLL_SYS_CTRL1_REG", nullptr, 0x40100050, 0x40100050, 2},
    {"PLL_SYS_CTRL2_REG", nullptr, 0x40100052, 0x40100052, 2},
    {"PLL_SYS_STATUS_REG", nullptr, 0x40100056, 0x40100056, 2},
    {"PLL_USB_CTRL1_REG", nullptr, 0x4010004A, 0x4010005A, 2},
    {"PLL_USB_CTRL2_REG", nullptr, 0x4010004C, 0x4010005C, 2},
    {"PLL_USB_STATUS_REG", nullptr, 0x40100052, 0x40100062, 2},
    {"PLL_CODEC_CTRL1_REG", nullptr, 0x40100056, 0x40100066, 2},
    {"PLL_CODEC_CTRL2_REG", nullptr, 0x40100058, 0x40100068, 2},
    {"PLL_CODEC_STATUS_REG", nullptr, 0x4010005E, 0x4010006E, 2},
    {"CLK_PCM_REG", nullptr, 0x4010001E, 0x4010001E, 2},
    {"CLK_PCM2_REG", nullptr, 0x40100020, 0x40100020, 2},
    {"CLK_SPDIF_TX_REG", nullptr, 0x40100022, 0x40100022, 2},
    {"CLK_APU_REG", "APU_REG", 0x4010001C, 0x4010001C, 2},
    {"CLK_SRC_REG", nullptr, 0x40100018, 0x40100018, 2},
    {"UART_RBR_THR_DLL_REG", nullptr, 0x40101000, 0x40101000, 0},
    {"UART_IER_DLH_REG", nullptr, 0x40101004, 0x40101004, 0},
    {"UART_LCR_REG", nullptr, 0x4010100C, 0x4010100C, 2},
    {"UART_MCR_REG", nullptr, 0x40101010, 0x40101010, 2},
    {"UART_DLF_REG", nullptr, 0x401010C0, 0x401010C0, 2},
    {"UART_USR_REG", nullptr, 0x4010107C, 0x4010107C, 2},
    {"UART2_RBR_THR_DLL_REG", nullptr, 0x40101100, 0x40101100, 0},
    {"UART2_IER_DLH_REG", nullptr, 0x40101104, 0x40101104, 0},
    {"UART2_LCR_REG", nullptr, 0x4010110C, 0x4010110C, 2},
    {"UART2_MCR_REG", nullptr, 0x40101110, 0x40101110, 2},
    {"UART2_DLF_REG", nullptr, 0x401011C0, 0x401011C0, 2},
    {"UART2_USR_REG", nullptr, 0x4010117C, 0x4010117C, 2},
};

namespace {

// ShowDa14xxxClocks hands these four words to TreeActivate first and builds a window only when
// that returns false, so the id has to differ from that of other tree windows.
constexpr FormId kClocksId{0x44413134, 0x434C4B53, 0x00001400, 0x0195};  // "DA14" "CLKS"
// The groups whose expansion is remembered (the same bits as the DA1469x groups).
const char* const kGroups[5] = {"Primary clocks", "CPU", "Peripherals", "DIP", "DSP"};

// Points into the form's user data, so nothing here owns or frees it. ShowDa14xxxClocks sets it
// and key 27 in Da14xxxClocksKey clears it; null means no window.
Da14xxxClockState* OpenState = nullptr;

// One group: its row (a plain ClockTreeItem unless the name makes one) and its rows.
struct GroupDef {
  const char* Name;
  // An initializer_list does not own its elements. The arrays behind these lists live as long as
  // the two namespace-scope tables; a GroupDef filled in and returned by a function would leave
  // Rows dangling.
  std::initializer_list<const char*> Rows;
};

// Array order is display order. The group names repeat the strings in kGroups, because
// AddDa14xxxClockRows looks up the expansion bit by the group's text; a name changed in one place
// only loses its remembered state.
const GroupDef kByFunction[] = {
    {"Primary clocks",
     {"RC16", "RC32K", "XTAL", "XTAL32", "SYS_CLK", "PLL_SYS", "DIV1_CLK", "DIV1X_CLK", "DIV2_CLK",
      "DIV2X_CLK", "DIVM_CLK", "DIVN_CLK", "DIVNX_CLK"}},
    {"CPU", {"AHB_CLK", "APB_CLK", "QSPI_CLK", "QSPI2_CLK", "SysTick", "RTC_CLK"}},
    {"Peripherals",
     {"PER_CLK", "PER80_CLK", "CT_KBD_CLK", "KEYB_CLK", "CT_CLK", "UART1", "UART2", "SPI_CLK",
      "CRYPTO_HCLK", "TRNG_CLK", "OTP_HCLK", "USB_HCLK", "PLL_USB", "ULE_CLK", "BOD_CLK"}},
    {"DIP", {"DIP_CLK", "SYMBOL_CLK", "CLK100", "RF_CLK"}},
    {"DSP",
     {"OWI_CLK", "MEM_DSP_CLK", "DSP_CLK", "MAIN_CLK", "CLK_PCM_SPDIF", "PCM1_CLK", "PCM1_FSC",
      "PCM2_CLK", "PCM2_FSC", "SPDIF_TX_CLK", "SPDIF_RX_CLK", "PDM_CLK", "SRC_CLK", "PLL_CODEC",
      "BXTAL"}},
};

// "Primary clocks" shares its expansion bit with the other layout, while "Clock Tree" has no entry
// in kGroups. The DIP rows sit directly in the second group here, so the group check for DIP does
// not apply to them, and a chip without them is handled by the null row from NewDa14xxxClockRow.
const GroupDef kDatasheet[] = {
    {"Primary clocks",
     {"XTAL", "RC16", "RC32K", "XTAL32", "SYS_CLK", "PLL_SYS", "DIV1_CLK", "DIV1X_CLK", "DIV2_CLK",
      "DIV2X_CLK", "DIVM_CLK", "DIVN_CLK", "DIVNX_CLK", "ULE_CLK@495", "BOD_CLK@495"}},
    {"Clock Tree",
     {"PLL_USB", "CRYPTO_HCLK", "TRNG_CLK", "OTP_HCLK", "USB_HCLK", "AHB_CLK", "APB_CLK", "QSPI_CLK",
      "QSPI2_CLK", "OWI_CLK", "PER_CLK", "SPI_CLK", "PER80_CLK", "RTC_CLK", "CT_KBD_CLK", "KEYB_CLK",
      "CT_CLK", "MEM_DSP_CLK", "DSP_CLK", "DIP_CLK", "SYMBOL_CLK", "CLK100", "RF_CLK", "MAIN_CLK",
      "CLK_PCM_SPDIF", "PCM1_CLK", "PCM1_FSC", "PCM2_CLK", "PCM2_FSC", "SPDIF_TX_CLK", "SPDIF_RX_CLK",
      "PDM_CLK", "SRC_CLK", "PLL_CODEC", "BXTAL"}},
};

// A row of a layout: "NAME@495" exists only on that chip (besides the rows that exist on
// one chip only anyway).
ClockTreeItem* LayoutRow(const char* Entry, uint32_t Chip) {
  const QByteArray Text(Entry);
  // For "ULE_CLK@495" At is 7 and the text after it gives 495: chip 195 gets null, chip 495 gets
  // the row "ULE_CLK". Without an '@' At is -1 and the whole entry is the name.
  const int At = Text.indexOf('@');
  if (At >= 0 && Text.mid(At + 1).toUInt() != Chip) return nullptr;
  // The name is a temporary that dies at the end of this statement, so the callee may use the
  // pointer only during the call.
  return NewDa14xxxClockRow(Text.left(At >= 0 ? At : Text.size()).constData(), Chip);
}

}  // namespace

// The low four bits of ClockTreeFlags hold the layout and group expansion bits share the same
// word. Any layout value other than 1 means grouping by function.
bool Da14xxxDatasheetOrder() { return (ZvPreferences.ClockTreeFlags & 0xF) == 1; }

double Da14xxxCrystal(uint32_t Frequency, uint32_t Chip) {
  // A frequency given by the caller wins without any access to the target.
  if (Frequency) return Frequency;
  uint32_t Word = 0;
  if (!ReadClockRegister(Chip == 195 ? 0x40100042 : 0x40100052, 4, &Word)) return kClockUnknown;
  // Only bits 8 and 9 count, and only the field value 1 selects 26 MHz: 0x0100 gives 26 MHz, while
  // 0x0000, 0x0200 and 0x0300 give 20.736 MHz.
  return (Word & 0x300) == 0x100 ? 26000000.0 : 20736000.0;
}

void LoadDa14xxxClockRegisters(Da14xxxClockState& S) {
  // Zero marks a register as absent, and ReadDa14xxxClockRegisters skips it. Clearing first keeps
  // a rebuild from leaving an old address behind.
  for (uint32_t& A : S.Registers) A = 0;
  for (int I = 0; I < kDa14xxxClockRegisters; ++I) {
    const Da14xxxClockRegisterDef& D = kDa14xxxClockRegisterList[I];
    const uint32_t BuiltIn = S.Chip == 195 ? D.Address195 : D.Address495;
    if (!BuiltIn) continue;  // not on this chip: no address, no look-up, value 0
    // Matters for the symbol look-up only: the CLK_APU_REG entry is searched as APU_REG on the
    // DA14495. The address comes from the chip's own column either way.
    const char* Name = S.Chip == 495 && D.Name495 ? D.Name495 : D.Name;
    S.Registers[I] = Da14xxxRegisterAddress(Name, BuiltIn);
  }
}

void ReadDa14xxxClockRegisters(Da14xxxClockState& S) {
  // A register not read keeps its last value, marked: the rows built on it show "??".
  for (int I = 0; I < kDa14xxxClockRegisters; ++I) {
    const uint32_t Width = kDa14xxxClockRegisterList[I].Width;
    // Entries of width 0 keep their address for the UART rows but are not read here, so their
    // Values and Unread slots stay as they were.
    if (S.Registers[I] && Width) S.Unread[I] = !ReadClockRegister(S.Registers[I], Width, &S.Values[I]);
  }
  // The two SysTick words have slots in Values and Unread past the end of the register list, but
  // none in Registers. Their addresses are constants, the same for both chips, with no symbol
  // look-up.
  S.Unread[kD4SystCsr] = !ReadClockRegister(kSystCsr, 4, &S.Values[kD4SystCsr]);
  S.Unread[kD4SystRvr] = !ReadClockRegister(kSystRvr, 4, &S.Values[kD4SystRvr]);
}

void AddDa14xxxClockRows(Da14xxxClockState& S) {
  const bool Datasheet = Da14xxxDatasheetOrder();
  const GroupDef* Groups = Datasheet ? kDatasheet : kByFunction;
  const size_t Count = Datasheet ? std::size(kDatasheet) : std::size(kByFunction);
  for (size_t G = 0; G < Count; ++G) {
    if (QByteArray(Groups[G].Name) == "DIP" && S.Chip != 495) continue;
    ClockTreeItem* Group = NewDa14xxxClockRow(Groups[G].Name, S.Chip);
    // A null row means the group name has no class of its own, so a plain item serves as the
    // heading.
    if (!Group) Group = new ClockTreeItem(Groups[G].Name);
    // The group goes into the tree before setExpanded is called, since Qt ignores expansion of an
    // item that belongs to no tree.
    AddClockGroup(S.Tree, Group);
    for (const char* Entry : Groups[G].Rows)
      if (ClockTreeItem* Row = LayoutRow(Entry, S.Chip)) Group->addChild(Row);
    const uint32_t Bit = ClockGroupBit(Group->text(0), kGroups);
    // A group without a bit cannot be remembered and opens expanded each time the rows are built.
    Group->setExpanded(Bit ? (ZvPreferences.ClockTreeFlags & Bit) != 0 : true);
  }
}

void UpdateDa14xxxClockItems(QTreeWidgetItem* Item, Da14xxxClockState& S) { UpdateClockItemsOf(Item, S); }

void UpdateDa14xxxClockTree(Da14xxxClockState& S) { UpdateClockTreeOf(S.Tree, S); }

void RefreshDa14xxxClockTree(Da14xxxClockState& S, int Code) {
  // Reference is raised for this one pass and dropped at the end. Left set, later ordinary
  // refreshes would run as reference passes too.
  if (Code == kPollClearChangeMarks || Code == kPollSymbolsLoaded) S.Reference = 1;
  // Reading comes before updating, so that the rows work from the new register snapshot.
  ReadDa14xxxClockRegisters(S);
  UpdateDa14xxxClockTree(S);
  S.Reference = 0;
}

// The order matters: old rows are cleared or they would appear twice, addresses are loaded before
// the read that skips zero addresses, and rows must exist before the final refresh. The rest of
// the state, such as Chip and Crystal, survives a rebuild.
void BuildDa14xxxClockTree(Da14xxxClockState& S) {
  const QString Title = QString("DA14%1 Clocks").arg(S.Chip);
  if (S.Form) {
    S.Form->Clear();
    S.Form->SetTitle(Title.toLatin1().constData());
  } else {
    S.Tree->clear();
  }
  LoadDa14xxxClockRegisters(S);
  ReadDa14xxxClockRegisters(S);
  AddDa14xxxClockRows(S);
  // This code makes the first update of the new rows a reference pass.
  RefreshDa14xxxClockTree(S, kPollClearChangeMarks);
}

namespace {
// These adapters give the shared tree helpers plain void* callbacks. The cast is unchecked, so
// State must be the very Da14xxxClockState pointer that was registered.
void BuildOpaque(void* State) { BuildDa14xxxClockTree(*static_cast<Da14xxxClockState*>(State)); }
void RefreshOpaque(void* State, int Code) {
  RefreshDa14xxxClockTree(*static_cast<Da14xxxClockState*>(State), Code);
}
}  // namespace

void PollDa14xxxClocks(void* State, int Code) { ClockTreePoll(State, Code, RefreshOpaque, BuildOpaque); }

void Da14xxxClocksKey(void* State, int Key) {
  auto* S = static_cast<Da14xxxClockState*>(State);
  ClockTreeKey(S->Form, S, PollDa14xxxClocks, BuildOpaque, Key);
  // S is only compared here, not dereferenced, so this holds even if ClockTreeKey has closed the
  // form whose memory contains the state.
  if (Key == 27 && OpenState == S) OpenState = nullptr;
}

void Da14xxxClocksExpanded(void*, QTreeWidgetItem* Item) {
  // The cast turns away null and items of other classes. The state goes to the preferences and not
  // to the window, so the first argument is unused.
  if (dynamic_cast<ClockTreeItem*>(Item)) RememberClockGroup(Item, kGroups, true);
}

void Da14xxxClocksCollapsed(void*, QTreeWidgetItem* Item) {
  if (dynamic_cast<ClockTreeItem*>(Item)) RememberClockGroup(Item, kGroups, false);
}

// Index follows the order of the AddAction calls in ShowDa14xxxClocks. Only the low four bits
// change: flags 0x31 become 0x30 for index 0, and 0x30 becomes 0x31 for index 1.
void Da14xxxClocksAction(void* State, int Index) {
  if (Index == 0)
    ZvPreferences.ClockTreeFlags &= ~0xFu;
  else if (Index == 1)
    ZvPreferences.ClockTreeFlags = (ZvPreferences.ClockTreeFlags & ~0xFu) | 1;
  else
    return;
  // The layout is consulted only while rows are being added, so a change needs a full rebuild.
  BuildDa14xxxClockTree(*static_cast<Da14xxxClockState*>(State));
}

Da14xxxClockState* OpenDa14xxxClocks() { return OpenState; }

void ShowDa14xxxClocks(uint32_t Frequency, uint32_t Chip) {
  // When a window is already there, Frequency and Chip are ignored and it keeps the crystal it was
  // made with.
  if (TreeActivate(kClocksId.A, kClocksId.B, kClocksId.C, kClocksId.D)) return;
  const double Crystal = Da14xxxCrystal(Frequency, Chip);
  ZvTreeForm* Form = CreateClockTreeForm(kClocksId, Da14xxxClocksExpanded, Da14xxxClocksCollapsed, Da14xxxClocksKey);
  if (!Form) return;
  static_assert(sizeof(Da14xxxClockState) <= kTreeUserDataSize);
  // The state is constructed inside the form's own buffer, whose size the assertion above checks.
  // The empty braces zero every field, so no register starts out marked unread.
  auto* S = new (Form->UserData()) Da14xxxClockState{};
  S->Form = Form;
  S->Tree = Form->Tree;
  S->Chip = Chip;
  S->Crystal = Crystal;
  ResetUartRead(S->Uart[0]);
  ResetUartRead(S->Uart[1]);
  Form->AddAction("Group by function");
  Form->AddAction("Datasheet order");
  Form->OnAction = Da14xxxClocksAction;
  OpenState = S;
  // The poll entry is keyed by S, the same pointer the callbacks cast back.
  AddPollEntry(S, PollDa14xxxClocks);
  BuildDa14xxxClockTree(*S);
}

void DisplayDa14xxxClocks(uint32_t Frequency) {
  const uint32_t Chip = GetDa14xxxChip(false);
  if (ClockChipServed(Chip, Da14xxxServed(Chip))) ShowDa14xxxClocks(Frequency, Chip);
}

ZV_COMPONENT(Da14xxxClockWindow, kLayerViews) { AddClockCommand(ChipFamily::Da14xxx, DisplayDa14xxxClocks); }
