// pvsim: serves virtual probes in the probe folder until it is asked to end (SIGTERM,
// SIGINT, SIGHUP or SIGQUIT), then takes them off the bus (their socket files go).
#include <signal.h>
#include <unistd.h>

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

  // The signals are taken by sigwait only, so the probes' threads never see them.
  sigset_t Stop;
  PlatformEndSignals(&Stop);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);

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
  int Signal = 0;
  sigwait(&Stop, &Signal);
  Functions.clear();
  Probes.clear();
  return 0;
}
