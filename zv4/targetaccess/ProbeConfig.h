#pragma once
// The probe configuration that every connect sends (interface, clock, CPU, module, the
// MIPS monitor UART and the fixed-width memory areas), the interface and clock the probe
// works with, the status bar's interface text, and the small probe services around them.
#include <cstdint>
#include <string>
#include <vector>

extern uint8_t ProbeInterfaceType;   // JtagInterface
extern uint32_t ProbeClock;          // units of configuration block 1
extern uint32_t ProbeClockTimes10;
extern uint32_t ProbeClockList[21];  // configuration block 6 (Id, then 20 clocks)
extern uint32_t MonitorBaudOverride;
extern uint32_t MonitorLink[2];

struct ProbeListEntry {
  uint32_t Status;
  uint32_t Serial;
  uint32_t LinkDate;  // the four BCD bytes as one word
  uint8_t Minute;
  std::string Version;
  std::string PortName;
};

uint32_t BuildProbeConfiguration();
void PifSendConfiguration(int32_t Ignored);
bool PifSdiSetSyncFlags(uint8_t Flags);
bool ProbeSupportsClock(uint32_t Clock);
uint32_t GetProbeClock();
bool ProbeInterfaceFitsCpu();
// The interface text for a type and clock (as ShowInterfaceStatus posts it).
std::string FormatInterfaceStatus(uint8_t Type, uint32_t Clock);
void ShowInterfaceStatus();
void ShowMonitorLinkStatus(uint32_t Kind, const uint32_t* Words);
void ListProbeDevices(std::vector<ProbeListEntry>& List);
bool ProbeSetupAvailable();
void RunProbeSetup();
void ReconnectOnProbeArrival();
// A probe library's probe whose last open failed in an exchange with it
// (ProbeOpenExchangeFailed) is opened again, as one that left and came back is: closed, then
// connected as at the start. True when it tried (the open's own lines say what became of
// it); false when there was nothing to open again (an absent or busy probe is taken when it
// arrives).
bool OpenFailedProbeAgain();
void PifProbeVersionText(char* Out);
