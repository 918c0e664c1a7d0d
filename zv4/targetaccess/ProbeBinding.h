#pragma once
// The binding of the probe library (MirkApi.so, or the second library Velk.so): loading
// it from the program's folder or $MIRKDIR, binding its 88 operations by name, opening and
// closing the probe, and the Pif* wrappers through which the debugger calls the bound
// operations while the last status is kept in LastProbeError. Wrappers on an unbound
// library do nothing: the status family fails with NoProbeLibrary(), the value family
// returns 0, a memory read fills 0xEE and fails, a reset is false.
//
// All of it runs on the GUI thread, except ProbeEventCallback, which the library calls
// from its own threads and which only posts.
#include <atomic>
#include <cstdint>
#include <string>

#include "MirkApi.h"
#include "TargetTypes.h"

// ---- binding state
extern uint32_t LastProbeError;    // status of the last wrapped call or open; 0 none failed
extern bool ProbeReady;            // PvInit succeeded during the last open
extern int32_t ProbeIndex;         // device-table slot of the open probe; -1 after removal
extern uint32_t ProbeCloseValue;   // given to PvCloseDeviceEx: 0, 1 after "qd"
extern uint32_t ProbeGeneration;   // 1 Pluvo, 2 Pluvo-II, 3 Zorvan ICE-III, 4 Velk ICE
extern std::atomic<int32_t> ProbeLinkOk;  // 1 while the probe reports a working link
// True from the end of the open probe's connection (kPvEventLost, a kPvDeviceLost status,
// or its removal) until it is opened again: target commands are refused meanwhile.
extern std::atomic<bool> ProbeLost;
// True while a probe is open (from a successful open until it is closed or leaves).
extern std::atomic<bool> ProbeOpen;
// With ProbeLost: the probe did not leave, only its link failed; the next target command
// opens it again (RefuseWhileProbeLost).
extern std::atomic<bool> ProbeLinkFailed;

// How many wrapped probe calls have failed since the program started (any status but 0).
// A command takes the count before it works and compares after: a target that stopped
// answering (its CPU gone while the probe stays) fails calls without losing the probe.
extern std::atomic<uint32_t> ProbeCallFailures;
extern std::atomic<uint32_t> LastProbeFailure;  // the status of the last call that failed
// Of those, the calls that failed because the probe or its link did not answer: a time-out,
// a lost or closed probe, a full transmit ring (LinkFailureStatus). A command that sees one
// knows nothing of what the target did; after any other failure (a bus fault the target
// reported, an answer without the bytes asked) it knows the probe answered.
extern std::atomic<uint32_t> ProbeLinkFailures;
// True for a failed call's status that says the probe or its link, not the target, failed.
bool LinkFailureStatus(uint32_t Status);

// One operation of the debugger: what the main loop serves at once (a command line, a poll
// round, a window's refresh, a script's line). Once one of its target calls failed because
// the probe did not answer (LinkFailureStatus), its later target calls (the Pif* wrappers of memory, registers, run control and
// JTAG) fail at once with that status, without asking the probe: a link that just failed is
// not waited on again, call by call. Operations nest (a dialog's own loop, long work that
// lets events run), each with its own failure; without one every call asks the probe.
// GUI thread.
class ProbeOperation {
 public:
  ProbeOperation();
  ~ProbeOperation();
  ProbeOperation(const ProbeOperation&) = delete;
  ProbeOperation& operator=(const ProbeOperation&) = delete;
  // The status that failed the innermost operation, 0 while none did (or none is open).
  static uint32_t Refusal();

 private:
  friend void NoteOperationStatus(uint32_t Status);
  friend void NoteLateReply(uint32_t Command, uint32_t Ms);
  ProbeOperation* Outer;
  uint32_t Failed = 0;
  bool LateSaid = false;  // a reply that came seconds late was said in it
};
// A reply of the probe that came seconds late (kPvEventLateReply: Ms after its request of
// Command): the target lived that time meanwhile, unseen (a watchdog, a timer). One line,
// "The probe's reply to request <Command> came <N.N> s late (the target ran on meanwhile).",
// once per operation (and the operations around it); outside any operation each time. The
// thread of the probe call that took the reply.
void NoteLateReply(uint32_t Command, uint32_t Ms);
// The session ends (an end request): from here on a link that failed since the probe was
// opened is not waited on again, so that the ending's own calls (breakpoints out, the core
// let go, the probe closed) fail at once where the probe stopped answering, instead of each
// waiting out its time-out. A link that never failed serves the ending as before. An end
// request the event loop has not taken yet (PlatformEndPending) counts the same, so that the
// operation running when it came stops waiting too.
void ProbeSessionEnding();

// The line (without its newline) the last failed open printed; empty after an open that
// worked, and before any open.
extern std::string ProbeOpenFailure;
// True after an open that found the probe and failed in an exchange with it (a lost, late
// or garbled reply: any status but "not found", "busy", "same serial number", "update in
// progress" and "more than one"): opened again, it may well work (OpenFailedProbeAgain).
// False again once the probe is closed.
bool ProbeOpenExchangeFailed();

// Marks the open probe lost and prints "ICE lost." once. Any thread. (The target
// commands' refusal meanwhile: RefuseWhileProbeLost, TargetMemory.h.)
void NoteProbeLost();

// The status of an operation that no probe library carries out (none is configured, or it
// was released): 6 (no open probe), kept as the last probe error and counted as a failed
// call, so that neither the caller's status test nor its ProbeCallWatch takes it for done.
// While a crash dump stands in for the target only the status says so.
uint32_t NoProbeLibrary();

// ZvConfig.Box.
uint32_t CurrentProbeKind();
// True while a probe library is loaded and bound.
bool ProbeLibraryBound();

// ---- opening and closing
void PifOpenProbe();
void PifCloseProbe();
void PifUnbind();
uint32_t PifLoadPvFunctions();
uint32_t PifLoadVelkFunctions();

// The library's event callback (PvInit).
int32_t ProbeEventCallback(uint32_t Kind, int32_t Value, const void* Data);

// The absolute path PifOpenProbe loads for a probe kind: "<dir>/MirkApi.so" or
// "<dir>/Velk.so", where dir is $MIRKDIR followed by the library's development folder
// when MIRKDIR is set, else the program's own folder. Never the working folder.
std::string ProbeLibraryPath(uint32_t Kind);
// The development folders that follow $MIRKDIR.
constexpr const char* kMirkDevFolder = "/mirkapi";
constexpr const char* kVelkDevFolder = "/velk";
// Tests: the folder used in place of the program's folder ("" restores it).
void SetProbeLibraryFolderForTests(const std::string& Folder);

// ---- wrappers: status family (keep and return the status; NoProbeLibrary() when unbound)
uint32_t PifEjtagCpuHaltControl(uint8_t Halt);
uint32_t PifEjtagCpuReset(uint32_t Mode);
uint32_t PifEjtagCpuStepControl(uint8_t On);
ProbeReadStatus PifEjtagReadCpuRegs(uint32_t Count, uint32_t* Values);
uint32_t PifEjtagSetBps(uint32_t BitsPerSecond);
uint32_t PifEjtagSetInts(uint8_t Mode, uint8_t Mask);
uint32_t PifEjtagWriteCp0(uint8_t Reg, uint8_t Select, uint32_t Value);
uint32_t PifEjtagWriteCpuReg(uint32_t Reg, uint32_t Value);
uint32_t PifEjtagWriteMem(uint32_t Address, const void* Data, uint32_t Length);
uint32_t PifJtagGotoState(uint8_t State);
uint32_t PifJtagSetPin(uint8_t Pin, uint8_t Level);
uint32_t PifJtagShift(uint8_t Bits, const void* Out, void* In);
uint32_t PifQcaCtlSpi(uint32_t Command, uint32_t Arg1, uint32_t Arg2, void* Reply,
                      uint32_t ReplyLength);
uint32_t PifQcaWriteSpi(uint32_t Address, const void* Data, uint32_t Length);
uint32_t PifSdiClockControl(uint32_t* Result, uint8_t Value);
uint32_t PifSdiCpuFreezeControl(uint8_t On);
uint32_t PifSdiCpuHaltControl(uint8_t Halt);
uint32_t PifSdiCpuResetControl(uint8_t Assert, uint8_t Halt);
uint32_t PifSdiCpuStepControl(uint8_t On);
uint32_t PifSdiZorvanEnable();
uint32_t PifSdiWriteCpuReg(int32_t Reg, uint32_t Value);
uint32_t PifSdiWriteMem(uint32_t Address, const void* Data, uint32_t Length);
uint32_t PifSdiWriteSdiReg(int32_t Reg, uint32_t Value);
uint32_t PifSwdWriteApReg(uint8_t ApSel, uint32_t Bank, uint32_t Reg, uint32_t Value);
// SWD memory writes are posted: the probe's reply carries no answer of the target, and a
// bus fault stays in the debug port's sticky error, which leaves every later access-port
// transfer answered FAULT until it is cleared. PifSwdPostMem sends a write and adds it to the
// batch posted since the last verdict; PifSwdWriteVerdict answers for the whole batch once
// (one look at the sticky error: 0, or kPvWriteFault with the batch's lowest and highest
// address in *First and *Last); PifSwdWriteMem is a write with its own verdict. A read
// answered with data settles the batch without a look (the port would have answered it
// FAULT); a read that ended in a bus fault while writes were posted counts the batch as
// refused, for the next verdict. An access-port register access, an action and a reset,
// whose answers do not show a FAULT, have the batch answered for first.
uint32_t PifSwdWriteMem(uint32_t Address, const void* Data, uint32_t Length);
uint32_t PifSwdPostMem(uint32_t Address, const void* Data, uint32_t Length);
uint32_t PifSwdWriteVerdict(uint32_t* First, uint32_t* Last);
uint32_t PifXocdCpuHaltControl(uint8_t Halt);
uint32_t PifXocdCpuReset(uint32_t Mode);
uint32_t PifXocdCpuSingleStep();
ProbeReadStatus PifXocdReadGeneralRegs(uint32_t* Values, const uint32_t* Numbers, uint32_t Count);
ProbeReadStatus PifXocdReadSpecialRegs(uint32_t* Values, const uint32_t* Numbers, uint32_t Count);
ProbeReadStatus PifXocdReadWindowRegs(uint32_t* Values, uint32_t Count);
uint32_t PifXocdWriteGeneralReg(uint32_t Reg, uint32_t Value);
uint32_t PifXocdWriteMem(uint32_t Address, const void* Data, uint32_t Length);
uint32_t PifXocdWriteSpecialReg(uint32_t Reg, uint32_t Value);

// ---- value family (keep the status, return the value; 0 when unbound, counted as failed)
uint32_t PifEjtagReadCp0(uint8_t Reg, uint8_t Select);
uint32_t PifEjtagReadCpuReg(uint32_t Reg);
uint32_t PifEjtagReadJtag(uint32_t Reg);
uint32_t PifJtagReset();  // the JTAG device id
uint32_t PifSdiReadCpuReg(int32_t Reg);
// Count CPU registers in one request (one at a time where the library has no list form).
ProbeReadStatus PifSdiReadCpuRegs(const int32_t* Regs, uint32_t* Values, uint32_t Count);
uint32_t PifSdiReadSdiReg(int32_t Reg);
uint32_t PifSwdAction(uint32_t Action, uint32_t Value);
uint32_t PifXocdReadJtag(uint32_t Reg);
uint8_t PifJtagGetPin(uint8_t Pin);

// ---- memory-read family (keep and return the status; unbound: the buffer filled with
// 0xEE and kPvNotOpen, never a success with bytes nobody read)
ProbeReadStatus PifEjtagReadMem(uint32_t Address, void* Buffer, uint32_t Length);
ProbeReadStatus PifQcaReadSpi(uint32_t Address, void* Buffer, uint32_t Length);
ProbeReadStatus PifSdiReadMem(uint32_t Address, void* Buffer, uint32_t Length);
ProbeReadStatus PifSwdReadMem(uint32_t Address, void* Buffer, uint32_t Length);
// An access port register: *Value only when it was read whole (untouched otherwise).
ProbeReadStatus PifSwdReadApReg(uint8_t ApSel, uint32_t Bank, uint32_t Reg, uint32_t* Value);
ProbeReadStatus PifXocdReadMem(uint32_t Address, void* Buffer, uint32_t Length);

// ---- reset family (keep the status; true when it is 0; false when unbound)
bool PifEjtagReset();
bool PifSdiReset();
bool PifSwdReset();
bool PifXocdReset();

// ---- others
uint32_t PifPcSampling(uint32_t Param, uint32_t* Count, uint32_t* Samples);  // *Count 0 unbound
uint32_t PifLedControl(int32_t Mode);  // status not kept; 0 when unbound

// The bound operations themselves (null while unbound) are the members of `Pv`
// (ProbeFunctions.h).
