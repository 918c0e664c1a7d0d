#pragma once
/* Zv4Remote (libZv4Remote.so): another program drives the debugger Zv4 over its
 * remote-control pipe. Allocate an instance, connect it to a pipe name (Zv4 is started
 * with "-zvr=NAME" when nobody serves that pipe), call the operations, disconnect, and
 * clean the instance up.
 *
 * Every operation returns 0 on success; before a confirm arrived the result is a Win32
 * error code (6 null instance, 233 not connected, 258 no answer within 60 s, 995
 * disconnected while waiting, 87 a size the protocol does not carry), afterwards the
 * confirm's Status (a Win32 error or the probe's last error). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZvrInstance ZvrInstance;

/* Progress of a load started with ZvrLoadFlash, on the instance's own thread: State 1
 * started, 2 patching, 3 erasing, 4 writing, 5 verifying, 6 finished, 7 aborted; Percent
 * 0..100 within the state. */
typedef void (*ZvrProgressCallback)(ZvrInstance* Instance, uint32_t State, uint8_t Percent);

ZvrInstance* ZvrAllocateInstance(void);
uint32_t ZvrConnect(ZvrInstance* Instance, const char* PipeName, ZvrProgressCallback Callback);
void ZvrDisconnect(ZvrInstance* Instance, uint32_t Quit);
void ZvrCleanupInstance(ZvrInstance* Instance);

/* Text: at least 100 bytes. */
uint32_t ZvrZorvanVersion(ZvrInstance* Instance, char* Text);
uint32_t ZvrPluvoVersion(ZvrInstance* Instance, char* Text);
uint32_t ZvrCfgMemoryMap(ZvrInstance* Instance, uint32_t Type, uint32_t Address, uint32_t Size);
uint32_t ZvrCfgPluvoIf(ZvrInstance* Instance, uint32_t Type, uint32_t Freq);
uint32_t ZvrCfgPluvoSerial(ZvrInstance* Instance, uint32_t Serial);
/* Path null: the load list is emptied. Paths of 260 bytes or more are refused (87). */
uint32_t ZvrCfgLoadFileEx(ZvrInstance* Instance, const char* Path, uint32_t Relocation, uint32_t Offset,
                          uint32_t Flags);
uint32_t ZvrCfgLoadFile(ZvrInstance* Instance, const char* Path, uint32_t Relocation, uint32_t Offset);
uint32_t ZvrCpuReset(ZvrInstance* Instance, uint32_t EnterDebugMode);
/* 0xFFFFFFFF continues where the CPU stopped. */
uint32_t ZvrCpuRun(ZvrInstance* Instance, uint32_t StartAddress);
uint32_t ZvrCpuStop(ZvrInstance* Instance);
uint32_t ZvrJtagReset(ZvrInstance* Instance, uint32_t* JtagId);
uint32_t ZvrJtagSetPin(ZvrInstance* Instance, uint32_t Pin, uint8_t Value);
uint32_t ZvrJtagGetPin(ZvrInstance* Instance, uint32_t Pin, uint8_t* Value);
uint32_t ZvrJtagGotoState(ZvrInstance* Instance, uint32_t State);
/* Bits 1..255; In and Out hold (Bits + 7) / 8 bytes. */
uint32_t ZvrJtagShift(ZvrInstance* Instance, uint8_t Bits, const void* In, void* Out);
/* Size at most 4096 (ZvrWrite: 4084, what one message carries). */
uint32_t ZvrRead(ZvrInstance* Instance, uint32_t Address, void* Buffer, uint32_t Size);
uint32_t ZvrWrite(ZvrInstance* Instance, uint32_t Address, const void* Buffer, uint32_t Size);
/* Returns when Zv4 has taken the request; the load's progress reaches the callback. */
uint32_t ZvrLoadFlash(ZvrInstance* Instance);
uint32_t ZvrCat(ZvrInstance* Instance, const char* InFile, const char* OutFile);

#ifdef __cplusplus
}
#endif
