// Built into the pvsim program: --usb-serial gives the probe named last its USB serial
// function ("<name>.pvser" beside the probe's socket); --usb-serial-loopback also loops the
// function's line back to itself.
#include <cstdio>

#include "PvsimOptions.h"
#include "SerialFunction.h"

namespace {

std::shared_ptr<void> StartFunction(pvsim::VirtualProbe& Probe, const pvsim::ModelOptionValues& Values,
                                    std::string* Error) {
  pvsim::serial::SerialFunctionOptions O;
  O.Dir = Probe.Folder();
  std::string Socket = Probe.SocketPath();
  const size_t Slash = Socket.rfind('/'), Dot = Socket.rfind('.');
  if (Slash != std::string::npos && Dot != std::string::npos && Dot > Slash) O.Name = Socket.substr(Slash + 1, Dot - Slash - 1);
  for (const auto& [Name, Value] : Values)
    if (Name == "--usb-serial-loopback") O.Loopback = true;
  std::shared_ptr<pvsim::serial::SerialFunction> F = pvsim::serial::SerialFunction::Start(O, Error);
  if (F) printf("%s usb-serial%s\n", F->SocketPath().c_str(), O.Loopback ? " loopback" : "");
  return F;
}

const bool kSerialPvsimRegistered = (pvsim::AddProbeFunctionOptions(
                              {{{"--usb-serial", false}, {"--usb-serial-loopback", false}},
                               "  --usb-serial         the probe's USB serial function (NAME.pvser), for qelusbser\n"
                               "  --usb-serial-loopback  the same, with its line looped back\n",
                               StartFunction}),
                          true);

}  // namespace
