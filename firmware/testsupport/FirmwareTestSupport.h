#pragma once
// Helpers of the firmware tests: outside tools found on PATH and run with a
// time-out, QEMU Cortex-M machines with their gdb stub on a private Unix
// socket (ended by process id, also when a test fails), and a small client of
// the stub's remote protocol.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The absolute path of a program on PATH, or empty.
std::string FindTool(const std::string& Name);

struct ToolRun {
  bool Finished = false;  // false: timed out and ended
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

// Runs Program with Args in WorkingDir (empty: here), ending it after
// TimeoutMs.
ToolRun RunTool(const std::string& Program, const std::vector<std::string>& Args, int TimeoutMs,
                const std::string& WorkingDir = {});

// Reads a whole file; empty when it cannot.
std::vector<uint8_t> ReadFileBytes(const std::string& Path);

// qemu-system-arm with -S and the gdb stub on Folder/gdb.sock, no display,
// monitor, serial port or network. Kernel may be empty (nothing loaded).
class QemuMachine {
 public:
  QemuMachine(std::string Machine, std::string Kernel, std::string Folder);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // Starts QEMU and waits for its socket. False with Error when it cannot.
  bool Start(std::string* Error);
  void Stop();
  const std::string& Socket() const { return SocketPath; }
  pid_t Pid() const { return ProcessId; }

 private:
  std::string Machine, Kernel, Folder, SocketPath, LogPath;
  pid_t ProcessId = -1;
};

// Client of the gdb remote protocol as QEMU serves it: no acknowledgements
// are sent (QEMU does not wait for them, and any byte halts a running VM).
class RspClient {
 public:
  ~RspClient();
  bool Connect(const std::string& SocketPath);
  // Sends one packet and returns the reply's payload; empty with Ok false on
  // a time-out.
  std::string Transact(const std::string& Payload, bool* Ok = nullptr, int TimeoutMs = 5000);
  bool ReadTargetXml();
  bool ReadMemory(uint32_t Address, uint32_t Length, std::vector<uint8_t>* Out);
  bool ReadWord(uint32_t Address, uint32_t* Value);
  bool WriteMemory(uint32_t Address, const uint8_t* Data, uint32_t Length);
  bool WriteWord(uint32_t Address, uint32_t Value);
  bool WriteRegister(unsigned Number, uint32_t Value);
  bool ReadRegister(unsigned Number, uint32_t* Value);
  // Resumes the VM; no reply until it stops.
  bool Continue();
  // Stops a running VM and returns the stop reply.
  std::string Interrupt(int TimeoutMs = 5000);

 private:
  bool SendRaw(const std::string& Bytes);
  bool ReceivePacket(std::string* Payload, int TimeoutMs);
  int Fd = -1;
  std::string Buffer;
};

// The loadable contents and the symbols of a little-endian ELF32 file (the
// sample firmware), read without outside tools.
struct ElfSegment {
  uint32_t Address;  // load (physical) address
  std::vector<uint8_t> Bytes;
};
struct ElfFile {
  uint32_t Entry = 0;
  std::vector<ElfSegment> Segments;  // PT_LOAD with file bytes, in file order
  bool Symbol(const std::string& Name, uint32_t* Value) const;
  std::vector<std::pair<std::string, uint32_t>> Symbols;
};
bool ReadElf32(const std::string& Path, ElfFile* Out);
