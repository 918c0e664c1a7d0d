#pragma once
// The pvsim command line: which virtual probes to start and how each is set up. Kept
// apart from the program so tests can check it and start probes set up the same way.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Faults.h"
#include "VirtualProbe.h"

namespace pvsim {

struct ProbeSetup {
  ProbeOptions Options;
  std::optional<uint32_t> Serial;  // default: 0x1000 + the probe's position
  std::optional<uint32_t> Protocol;
  std::optional<uint16_t> LorVersion;
  std::optional<uint32_t> DeviceId;
  std::optional<std::string> Label;
  std::optional<std::vector<uint8_t>> LinkDate;  // 5 BCD bytes
  std::optional<uint32_t> IdCode;
  std::optional<std::pair<std::string, uint32_t>> Assertion;  // file, line
  std::optional<std::vector<uint32_t>> Exception;             // value, pc, addr, status
  std::vector<Fault> Faults;
};

struct PvsimConfig {
  std::string Dir;
  std::vector<ProbeSetup> Probes;
  bool Verbose = false;
  bool Help = false;
};

// Parses the arguments (without the program name). False with a message on bad input.
bool ParsePvsimArgs(const std::vector<std::string>& Args, PvsimConfig* Out, std::string* Error);
const char* PvsimUsage();

// Starts the probe of position Index of the configuration, set up as it says.
std::unique_ptr<VirtualProbe> StartProbe(const PvsimConfig& Config, size_t Index, std::string* Error);

}  // namespace pvsim
