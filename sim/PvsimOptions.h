#pragma once
// The pvsim command line: which virtual probes to start and how each is set up. Kept
// apart from the program so tests can check it and start probes set up the same way.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  // Options of a target model added with AddTargetModelOptions, in the order given, and
  // which model they belong to (-1: none given; the probe gets the plain target).
  std::vector<std::pair<std::string, std::string>> ModelOptions;
  int Model = -1;
  // Options of functions added with AddProbeFunctionOptions: per function, its values.
  std::vector<std::pair<size_t, std::vector<std::pair<std::string, std::string>>>> FunctionOptions;
};

struct PvsimConfig {
  std::string Dir;
  std::vector<ProbeSetup> Probes;
  bool Verbose = false;
  bool Help = false;
};

// Target models built in libraries of their own (such as the QEMU-backed Cortex-M) add
// options that select and set them up. The parser keeps their values with the probe named
// last; StartProbe has the model made when one of its options was given.
using ModelOptionValues = std::vector<std::pair<std::string, std::string>>;
struct TargetModelOptions {
  std::vector<std::pair<std::string, bool>> Options;  // option name, whether it takes a value
  std::string Usage;                                  // lines for the usage text
  // Checks the values given to one probe; false with a message.
  std::function<bool(const ModelOptionValues&, std::string* Error)> Check;
  // Makes the probe's target; null with a message.
  std::function<std::unique_ptr<TargetModel>(const ModelOptionValues&, std::string* Error)> Make;
};
void AddTargetModelOptions(TargetModelOptions Model);

// Functions of a probe served beside its packet protocol (such as its USB serial function),
// built in libraries of their own, add options the same way; the values are kept with the
// probe named last, and Start runs once that probe is up and returns what keeps the
// function going (null with a message).
struct ProbeFunctionOptions {
  std::vector<std::pair<std::string, bool>> Options;
  std::string Usage;
  std::function<std::shared_ptr<void>(VirtualProbe& Probe, const ModelOptionValues&, std::string* Error)> Start;
};
void AddProbeFunctionOptions(ProbeFunctionOptions Function);

// Starts the functions given to the probe of position Index; false with a message.
bool StartProbeFunctions(const PvsimConfig& Config, size_t Index, VirtualProbe& Probe,
                         std::vector<std::shared_ptr<void>>* Keep, std::string* Error);

// Parses the arguments (without the program name). False with a message on bad input.
bool ParsePvsimArgs(const std::vector<std::string>& Args, PvsimConfig* Out, std::string* Error);
const char* PvsimUsage();

// Starts the probe of position Index of the configuration, set up as it says.
std::unique_ptr<VirtualProbe> StartProbe(const PvsimConfig& Config, size_t Index, std::string* Error);

}  // namespace pvsim
