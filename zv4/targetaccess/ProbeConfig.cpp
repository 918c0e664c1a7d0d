/*
 * Translates the connection settings in ZvConfig into blocks for PvSetConfig and sends them one by
 * one until a status other than 0 comes back, which ends up in LastProbeError. The interface type
 * and clock recorded on the way feed the status bar text and the check of interface against CPU.
 * Listing the probes and running the library's setup both close the device and clear ProbeOpen, so
 * a connect has to follow; the setup does that itself, the listing leaves it to its caller.
 */
#include "ProbeConfig.h"

#include <cstdio>
#include <cstring>

#include "DebugTrace.h"
#include "ProbeBinding.h"
#include "ProbeFunctions.h"
#include "TargetAreas.h"
#include "TargetMemory.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvHelpers.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

uint8_t ProbeInterfaceType = 0;
// For interface types 2 and 3 this is a tenth of the frequency in Hz, for the others the frequency
// itself.
uint32_t ProbeClock = 0;
uint32_t ProbeClockTimes10 = 0;
uint32_t ProbeClockList[21] = {};
uint32_t MonitorBaudOverride = 0;
uint32_t MonitorLink[2] = {};


namespace {
template <typename Block>
uint32_t SendBlock(const Block& B) {
  // A configuration block is a probe call like any other: not sent in an operation whose
  // link already failed.
  if (const uint32_t refused = ProbeOperation::Refusal()) return refused;
  // The static_assert keeps the copy inside the zeroed buffer; the length passed on is that of the
  // real block, not of the buffer.
  PvConfigBlock block{};
  static_assert(sizeof(Block) <= sizeof(PvConfigBlock));
  std::memcpy(&block, &B, sizeof B);
  return Pv.PvSetConfig(&block, sizeof B);
}
}  // namespace

// Returns 0 also when PvSetConfig is unbound, so a library without it counts as configured.
uint32_t BuildProbeConfiguration() {
  if (!Pv.PvSetConfig) return 0;
  const uint32_t cpu = ZvConfig.Cpu;
  if (cpu == 7 && (ZvConfig.EjtagFlags & 0x80)) {
    PvConfigMonitorUart uart{};
    uart.Id = kPvCfgMonitorUart;
    uart.Baud = MonitorBaudOverride ? MonitorBaudOverride : ZvConfig.EjtagBaudrate;
    SendBlock(uart);  // status ignored
  }
  PvConfigInterface cfg{};
  cfg.Id = kPvCfgInterface;
  cfg.JtagInterface = ZvConfig.JtagIf;
  cfg.Clock = ZvConfig.JtagIf == 1   ? ZvConfig.Pluvo5WireFreq
              : ZvConfig.JtagIf == 4 ? ZvConfig.PluvoSwdFreq
                                     : ZvConfig.Pluvo1WireFreq;
  switch (cpu) {
    case 5: cfg.ProbeCpu = 2; cfg.ProbeModule = 2; cfg.Flags = 0; break;
    case 6: cfg.ProbeCpu = 3; cfg.ProbeModule = 3; cfg.Flags = 0; break;
    case 7: cfg.ProbeCpu = 4; cfg.ProbeModule = 4; cfg.Flags = ZvConfig.EjtagFlags; break;
    case 8: cfg.ProbeCpu = 5; cfg.ProbeModule = 5; cfg.Flags = ZvConfig.XocdFlags; break;
    default:
      cfg.ProbeCpu = 1;
      cfg.ProbeModule = 1;
      // Bit 0x08 follows bit 0 of DebugFlags whatever SdiSyncFlags holds: 0x02 becomes 0x0A with
      // the option on, and 0x0A becomes 0x02 with it off.
      cfg.Flags = (ZvConfig.DebugFlags & 1) ? (ZvConfig.SdiSyncFlags | 0x08u)
                                            : (ZvConfig.SdiSyncFlags & ~0x08u);
      break;
  }
  // Recorded and shown before the block is sent, so the status bar names the requested interface
  // even when the probe refuses it.
  ProbeInterfaceType = uint8_t(ZvConfig.JtagIf);
  ProbeClock = cfg.Clock;
  ShowInterfaceStatus();
  uint32_t status = SendBlock(cfg);
  if (status) return status;
  // Areas whose type has no fixed width (0) get no block. A failure ends the loop with the earlier
  // areas already sent.
  for (const TargetMap* map : TargetAreas) {
    const uint32_t width = AreaAccessWidth(map->Type);
    if (!width) continue;
    PvConfigAccessWidth area{kPvCfgAccessWidth, width, map->Start.Address, map->End.Address};
    status = SendBlock(area);
    if (status) return status;
  }
  return 0;
}

void PifSendConfiguration(int32_t) {
  // An error already standing is kept, not overwritten by a later status.
  if (!Pv.PvSetConfig || LastProbeError != 0) return;
  LastProbeError = BuildProbeConfiguration();
  // A probe that left (6) or was lost has said so already.
  if (LastProbeError != 0 && LastProbeError != 6 && LastProbeError != kPvDeviceLost)
    ZvPrint("Cannot set Pluvo configuration: 0x%X=%s\n", LastProbeError,
            SysErrorText(LastProbeError));
}

bool PifSdiSetSyncFlags(uint8_t Flags) {
  if (!Pv.PvSetConfig) return false;
  PvConfigSdiSync sync{kPvCfgSdiSync, Flags};
  return SendBlock(sync) != 0;
}

bool ProbeSupportsClock(uint32_t Clock) {
  // Slot 0 holds the block's Id, so the clocks start at 1; a zero ends a list shorter than 20.
  for (int i = 1; i <= 20 && ProbeClockList[i]; ++i)
    if (ProbeClockList[i] == Clock) return true;
  return false;
}

uint32_t GetProbeClock() { return ProbeClock; }

bool ProbeInterfaceFitsCpu() {
  const uint32_t kind = CurrentProbeKind();
  // Other probe kinds pass unchecked. For these two, types 2 and 3 need a CR16C part and type 4 a
  // Cortex-M; the remaining types go with every CPU.
  if (kind != kProbeMirk && kind != kProbeVelk) return true;
  const uint32_t cpu = ZvConfig.Cpu;
  if ((ProbeInterfaceType == 2 || ProbeInterfaceType == 3) && cpu != kCpuCr16c &&
      cpu != kCpuCr16cPlus)
    return false;
  if (ProbeInterfaceType == 4 && cpu != kCpuCortexM) return false;
  return true;
}

std::string FormatInterfaceStatus(uint8_t Type, uint32_t Clock) {
  char text[64];
  switch (Type) {
    case 0: std::snprintf(text, sizeof text, " Auto"); break;
    case 1: std::snprintf(text, sizeof text, " 5-wire"); break;
    case 2: std::snprintf(text, sizeof text, " 1-wire/classic"); break;
    case 3: std::snprintf(text, sizeof text, " 1-wire/extended"); break;
    case 4: std::snprintf(text, sizeof text, " SWD 2-wire"); break;
    default: std::snprintf(text, sizeof text, " JTAG%X", Type); break;
  }
  std::string out = text;
  // A clock of 400000 is thus shown as 4.0 MHz for type 2 but as 400 kHz for type 4.
  const uint32_t shown = (Type == 2 || Type == 3) ? Clock * 10 : Clock;
  if (Type != 0 && shown != 0) {
    if (shown < 1000000) {
      std::snprintf(text, sizeof text, ", %u kHz", shown / 1000);
    } else {
      // The fraction in thousandths, trailing zeros trimmed down to one digit.
      char fraction[4];
      std::snprintf(fraction, sizeof fraction, "%03u", (shown / 1000) % 1000);
      // 1250000 gives "250", cut to "25" for 1.25 MHz; 4000000 gives "000", where the last zero
      // stays for 4.0 MHz.
      int len = 3;
      while (len > 1 && fraction[len - 1] == '0') fraction[--len] = 0;
      std::snprintf(text, sizeof text, ", %u.%s MHz", shown / 1000000, fraction);
    }
    out += text;
  }
  return out;
}

void ShowInterfaceStatus() {
  ProbeClockTimes10 = ProbeClock * 10;
  ZvPostInterfaceStatus(FormatInterfaceStatus(ProbeInterfaceType, ProbeClock).c_str());
}

// Words must hold two values, which are stored for every Kind; only 4 and 5 post a text.
void ShowMonitorLinkStatus(uint32_t Kind, const uint32_t* Words) {
  MonitorLink[0] = Words[0];
  MonitorLink[1] = Words[1];
  char text[64];
  if (Kind == 4) {
    std::snprintf(text, sizeof text, " UART, %ukbps ", Words[1] / 1000);
    ZvPostInterfaceStatus(text);
  } else if (Kind == 5) {
    ZvPostInterfaceStatus(" XOCD DDR ");
  }
}

void ListProbeDevices(std::vector<ProbeListEntry>& List) {
  List.clear();
  if (!Pv.PvGetDevices) return;
  if (Pv.PvCloseDeviceEx) Pv.PvCloseDeviceEx(ProbeCloseValue);
  ProbeOpen.store(false);
  PvDeviceEntry entries[10] = {};
  // Goes in as the room in entries and comes back as the number found, limited below so that the
  // loop stays inside the array.
  uint32_t count = 10;
  LastProbeError = Pv.PvGetDevices(entries, &count);
  if (LastProbeError != 0) return;
  if (count > 10) count = 10;
  for (uint32_t i = 0; i < count; ++i) {
    const PvDeviceEntry& e = entries[i];
    ProbeListEntry out;
    out.Status = e.Status;
    out.Serial = e.Info.Serial;
    std::memcpy(&out.LinkDate, e.Info.LinkDate, 4);
    out.Minute = e.Info.Minute;
    // strnlen stops at the end of the field, so a text that fills it without a terminating zero is
    // still read within bounds.
    out.Version.assign(e.Info.Version, strnlen(e.Info.Version, sizeof e.Info.Version));
    out.PortName.assign(e.PortName, strnlen(e.PortName, sizeof e.PortName));
    List.push_back(std::move(out));
  }
}

bool ProbeSetupAvailable() { return CurrentProbeKind() == kProbeMirk && Pv.PvSetup; }

void RunProbeSetup() {
  if (!Pv.PvSetup) return;
  EnablePolls(false);
  if (Pv.PvCloseDeviceEx) Pv.PvCloseDeviceEx(ProbeCloseValue);
  ProbeOpen.store(false);
  // The setup gets the serial number by address; the result is stored before ConnectTarget runs.
  int32_t serial = int32_t(ZvConfig.PluvoSerial);
  Pv.PvSetup(0, &serial);
  ZvConfig.PluvoSerial = uint32_t(serial);
  DisconnectTarget();
  ConnectTarget();
}

void ReconnectOnProbeArrival() {
  const uint32_t kind = CurrentProbeKind();
  // A working connection is left alone: only a standing error or a lost probe leads to a
  // reconnect.
  if ((kind == kProbeMirk || kind == kProbeVelk) && (LastProbeError != 0 || ProbeLost.load())) {
    DisconnectTarget();
    ConnectTarget();
    DebugPrint("Zv4: connected again to the probe that arrived\n");
  }
}

bool OpenFailedProbeAgain() {
  const uint32_t kind = CurrentProbeKind();
  if ((kind != kProbeMirk && kind != kProbeVelk) || ProbeOpen.load() || !ProbeOpenExchangeFailed()) return false;
  DisconnectTarget();
  ConnectTarget();
  return true;
}

// Out is written only on success, so callers check LastProbeError first. It needs room for the 10
// characters of the prefix plus the whole Version field.
void PifProbeVersionText(char* Out) {
  LastProbeError = 0;
  if (!Pv.PvGetDeviceInfo) {
    LastProbeError = 2;
    return;
  }
  PvDeviceInfo info{};
  LastProbeError = Pv.PvGetDeviceInfo(&info);
  if (LastProbeError == 0) {
    info.Version[sizeof info.Version - 1] = 0;
    std::sprintf(Out, "Qel Pluvo %s", info.Version);
  }
}
