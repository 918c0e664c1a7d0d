/* Runs a cr16-elf program on GDB's CR16 simulator through the simulator's library interface
 * (the one GDB's "target sim" uses) and prints what the executor's tests compare:
 *
 *   cr16-sim-trace [--step] [--limit N] [--at PC ...] PROGRAM [ADDRESS:LENGTH ...]
 *
 * Without --step the program runs until it exits; with --step it is stepped one instruction
 * at a time and the registers are printed before every step ("step" lines), and where the
 * PC is one of the --at addresses also the memory ranges ("stepmem STEP ADDRESS HEXBYTES").
 * At most --limit instructions run. At the end:
 * "exit CODE" (or "stop REASON SIGNAL"), the registers ("reg NAME HEX") and the memory
 * ranges asked for ("mem ADDRESS HEXBYTES", 32 bytes a line). Built by
 * firmware/toolchain/build-cr16-toolchain.sh against the simulator's build tree; never by
 * the suite's own build. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ansidecl.h"
#include "sim/callback.h"
#include "sim/sim.h"

extern host_callback default_callback;

static const char *const Names[] = {"r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",
                                    "r9",  "r10", "r11", "r12", "r13", "ra",  "sp",  "pc",  "isp",
                                    "usp", "intbase", "psr", "cfg"};

static unsigned long Fetch(SIM_DESC Sd, int Reg) {
  unsigned char B[4] = {0, 0, 0, 0};
  const int N = sim_fetch_register(Sd, Reg, B, 4);
  /* The simulator stores registers little-endian, in 2 or 4 bytes. */
  unsigned long V = 0;
  for (int i = N > 0 && N <= 4 ? N : 4; i > 0; --i) V = V << 8 | B[i - 1];
  return V;
}

static void Memory(SIM_DESC Sd, const char *Prefix, unsigned long Address, unsigned long Length) {
  for (unsigned long At = Address; At < Address + Length; At += 32) {
    unsigned char B[32];
    const unsigned long N = Address + Length - At < 32 ? Address + Length - At : 32;
    if (sim_read(Sd, At, B, (int)N) != (int)N) memset(B, 0, sizeof B);
    printf("%s %lx ", Prefix, At);
    for (unsigned long k = 0; k < N; ++k) printf("%02x", B[k]);
    printf("\n");
  }
}

static int ParseRange(const char *Text, unsigned long *Address, unsigned long *Length) {
  char *End = NULL;
  *Address = strtoul(Text, &End, 0);
  if (*End != ':') return 0;
  *Length = strtoul(End + 1, &End, 0);
  return *End == 0;
}

static void Registers(SIM_DESC Sd, const char *Prefix, unsigned long Count) {
  if (Prefix) printf("%s %lu", Prefix, Count);
  for (int r = 0; r < (int)(sizeof Names / sizeof *Names); ++r) {
    if (Prefix)
      printf(" %lx", Fetch(Sd, r));
    else
      printf("reg %s %lx\n", Names[r], Fetch(Sd, r));
  }
  if (Prefix) printf("\n");
}

int main(int argc, char **argv) {
  int Step = 0, i = 1, Ats = 0;
  unsigned long Limit = 10000000, At[16];
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!strcmp(argv[i], "--step"))
      Step = 1;
    else if (!strcmp(argv[i], "--limit") && i + 1 < argc)
      Limit = strtoul(argv[++i], NULL, 0);
    else if (!strcmp(argv[i], "--at") && i + 1 < argc && Ats < 16)
      At[Ats++] = strtoul(argv[++i], NULL, 0);
    else {
      fprintf(stderr, "cr16-sim-trace: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "usage: cr16-sim-trace [--step] [--limit N] [--at PC ...] PROGRAM [ADDRESS:LENGTH ...]\n");
    return 2;
  }
  const char *Program = argv[i++];
  const int FirstRange = i;
  for (int r = FirstRange; r < argc; ++r) {
    unsigned long A, L;
    if (!ParseRange(argv[r], &A, &L)) {
      fprintf(stderr, "cr16-sim-trace: bad range %s\n", argv[r]);
      return 2;
    }
  }
  char *SimArgv[] = {"cr16-sim-trace", NULL};
  default_callback.init(&default_callback);
  SIM_DESC Sd = sim_open(SIM_OPEN_STANDALONE, &default_callback, NULL, SimArgv);
  if (!Sd) {
    fprintf(stderr, "cr16-sim-trace: the simulator does not open\n");
    return 1;
  }
  if (sim_load(Sd, Program, NULL, 0) != SIM_RC_OK) {
    fprintf(stderr, "cr16-sim-trace: %s does not load\n", Program);
    return 1;
  }
  char *ProgArgv[] = {(char *)Program, NULL};
  char *Env[] = {NULL};
  if (sim_create_inferior(Sd, NULL, ProgArgv, Env) != SIM_RC_OK) {
    fprintf(stderr, "cr16-sim-trace: no inferior\n");
    return 1;
  }
  enum sim_stop Reason = sim_running;
  int Signal = 0;
  unsigned long Count = 0;
  if (Step) {
    for (; Count < Limit; ++Count) {
      Registers(Sd, "step", Count);
      const unsigned long Pc = Fetch(Sd, 16);
      for (int a = 0; a < Ats; ++a) {
        if (At[a] != Pc) continue;
        char Prefix[40];
        snprintf(Prefix, sizeof Prefix, "stepmem %lu", Count);
        for (int r = FirstRange; r < argc; ++r) {
          unsigned long A, L;
          ParseRange(argv[r], &A, &L);
          Memory(Sd, Prefix, A, L);
        }
      }
      sim_resume(Sd, 1, 0);
      sim_stop_reason(Sd, &Reason, &Signal);
      if (Reason != sim_stopped || Signal != 5 /* SIGTRAP: the step ended */) break;
    }
  } else {
    sim_resume(Sd, 0, 0);
    sim_stop_reason(Sd, &Reason, &Signal);
  }
  fflush(stdout);
  if (Reason == sim_exited)
    printf("exit %d\n", Signal);
  else
    printf("stop %d %d\n", (int)Reason, Signal);
  Registers(Sd, NULL, 0);
  for (; i < argc; ++i) {
    unsigned long A, L;
    ParseRange(argv[i], &A, &L);
    Memory(Sd, "mem", A, L);
  }
  sim_close(Sd, 0);
  return 0;
}
