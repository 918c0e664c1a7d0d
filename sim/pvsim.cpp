// pvsim: serves virtual probes in the probe folder until it is asked to end (any signal
// that would end it: ProgramStart.h), then takes them off the bus (their socket files go).
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ProgramStart.h"
#include "PvsimOptions.h"
#include "VirtualProbe.h"

int main(int argc, char** argv) {
  PlatformProgramStart();
  std::vector<std::string> Args(argv + 1, argv + argc);
  pvsim::PvsimConfig Config;
  std::string Error;
  if (!pvsim::ParsePvsimArgs(Args, &Config, &Error)) {
    fprintf(stderr, "pvsim: %s\n%s", Error.c_str(), pvsim::PvsimUsage());
    return 2;
  }
  if (Config.Help) {
    fputs(pvsim::PvsimUsage(), stdout);
    return 0;
  }
  if (Config.Verbose) setenv("ZV_DEBUG", "1", 1);

  // From here on an end request is read here, once the probes are made (it waits until
  // then, and ends pvsim in order as well); their threads never see one.
  const int Ends = PlatformEndRequests();
  PlatformHoldEndRequests(true);

  std::vector<std::unique_ptr<pvsim::VirtualProbe>> Probes;
  std::vector<std::shared_ptr<void>> Functions;  // ended before their probes
  for (size_t i = 0; i < Config.Probes.size(); ++i) {
    auto P = pvsim::StartProbe(Config, i, &Error);
    if (!P) {
      fprintf(stderr, "pvsim: %s: %s\n", Config.Probes[i].Options.Name.c_str(), Error.c_str());
      return 1;
    }
    uint32_t Serial = P->With([](pvsim::ProbeModel& M) { return M.Serial; });
    printf("%s serial %08X port %s\n", P->SocketPath().c_str(), Serial,
           P->PortName().empty() ? "-" : P->PortName().c_str());
    if (!pvsim::StartProbeFunctions(Config, i, *P, &Functions, &Error)) {
      fprintf(stderr, "pvsim: %s: %s\n", Config.Probes[i].Options.Name.c_str(), Error.c_str());
      return 1;
    }
    Probes.push_back(std::move(P));
  }
  fflush(stdout);
  PlatformHoldEndRequests(false);
  pollfd Wait{Ends, POLLIN, 0};
  while (!PlatformTakeEndRequest()) {
    if (Ends < 0)
      pause();  // no pipe: a request ends pvsim at once
    else if (poll(&Wait, 1, -1) < 0 && errno != EINTR)
      break;
  }
  Functions.clear();
  Probes.clear();
  return 0;
}
