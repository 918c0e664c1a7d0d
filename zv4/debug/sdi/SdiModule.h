#pragma once
// The SDI+ debug module (debug module 1) of the CR16C targets: the connect routine that
// fills SdiAccess (the probe library's SDI+ operations, or the direct path over the
// probe's pin-level JTAG operations), the SDI+ protocol of the direct path with its
// synchronisation waits and adaptive time-outs, the option commands "!sdis" and "!sdif",
// the suspension of synchronisation around a symbol load, and the SDI+ section of a crash
// dump. GUI thread only.
#include <cstdint>

#include "TargetAccess.h"

// The direct path: SdiAccess over JtagAccess (TAP states and scans).
extern const SdiAccessTable kDirectSdiAccess;
// Puts the direct path into SdiAccess and starts its time-outs afresh (the connect
// routine's step for probes without SDI+ operations of their own).
void UseDirectSdi();

// SDI+ register numbers.
enum SdiRegister : int32_t {
  kSdiDgsr = 0, kSdiDgcr = 1, kSdiDcar = 2, kSdiDcdr = 3, kSdiDmcr = 4, kSdiDmar = 5, kSdiDmdr = 6,
  kSdiCpcr = 120,
};
// The SDI+ CPU register address of a CR16C register number (0..29); 0xFF outside.
uint8_t SdiCpuAddress(int32_t Reg);

// The connect routine of debug module 1: true when the target was identified.
bool ConnectSdi();
// "!sdif [%N]": bit 7 of Arg set stores bit 0 as the auto-freeze option; then applies and
// reports it.
void SetSdiAutoFreeze(uint32_t Arg);
// "!sdis [%N]": bit 3 of Arg set stores the low byte as the synchronisation flags and
// sends them; then reports them.
void SetSdiSyncFlags(uint32_t Arg);
// Around a symbol load: no synchronisation, then the stored flags again.
void SuspendSdiSync();
void ResumeSdiSync();

// The SDI+ section of a crash dump: {number, value} pairs of the 38 registers kept, each
// only when it was read (a register whose read failed has no pair), in a heap block
// (malloc: free) of Size bytes.
uint32_t* SnapshotSdiRegisters(uint32_t* Size);
// Crash-dump mode: an SDI+ section (pairs as above, Size bytes) that DumpReadSdiReg
// searches in place of the loaded dump's (TargetSeams.DumpReadSdiRegister); null forgets it.
// Numbers outside 0..127 read as 0.
void SetSdiDumpSection(const uint32_t* Pairs, uint32_t Size);
uint32_t DumpReadSdiReg(int32_t Reg);

// The adaptive time-outs of the direct path, in time-stamp ticks (tests).
struct SdiTimeouts {
  uint64_t SyncMax, SyncStep, SyncTimeout, DmaTimeout;
};
SdiTimeouts CurrentSdiTimeouts();
