/*
 * Turns a command line into a PvsimConfig and then brings up the probes it describes. Libraries
 * first register their target models and probe functions in two process-wide lists; the usage text
 * and the parser read those lists, so registration has to come before either is used. The parser
 * stores positions in the lists, not copies of the entries, and StartProbe and StartProbeFunctions
 * look the entries up again by position. For each probe, StartProbe comes first, since
 * StartProbeFunctions needs the running probe it returns.
 */
#include "PvsimOptions.h"

#include <cerrno>
#include <cstdlib>

#include "SparseTarget.h"
#include "VirtualPortWire.h"

namespace pvsim {

namespace {

// Base 0 lets strtoull take decimal, 0x hex and leading-zero octal, so "0x10" gives 16 and "010"
// gives 8. Out is written only on success.
bool Number(const std::string& Text, uint64_t Max, uint64_t* Out) {
  // strtoull accepts a minus sign and wraps the value, so "-1" would become the largest 64-bit
  // number; it is refused here first.
  if (Text.empty() || Text[0] == '-') return false;
  char* End = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise fail a good number.
  errno = 0;
  unsigned long long V = strtoull(Text.c_str(), &End, 0);
  // A nonzero *End means characters were left over, as in "12x".
  if (errno || *End || V > Max) return false;
  *Out = V;
  return true;
}

// For example, "2405171230" becomes the five bytes 24 05 17 12 30 in hex.
bool LinkDate(const std::string& Text, std::vector<uint8_t>* Out) {
  // Ten decimal digits YYMMDDhhmm, stored two to a byte.
  if (Text.size() != 10) return false;
  Out->clear();
  for (size_t i = 0; i < 10; i += 2) {
    if (!isdigit(static_cast<unsigned char>(Text[i])) || !isdigit(static_cast<unsigned char>(Text[i + 1])))
      return false;
    // The first digit of each pair goes into the high four bits: '1' and '7' give 0x17.
    Out->push_back(uint8_t((Text[i] - '0') << 4 | (Text[i + 1] - '0')));
  }
  return true;
}

// A static inside a function is built on first use, so a library can register from its own static
// initializer whatever the initialization order. Entries are only appended, which keeps the
// positions stored in ProbeSetup valid.
std::vector<TargetModelOptions>& Models() {
  static std::vector<TargetModelOptions> List;
  return List;
}

std::vector<ProbeFunctionOptions>& Functions() {
  static std::vector<ProbeFunctionOptions> List;
  return List;
}

}  // namespace

void AddProbeFunctionOptions(ProbeFunctionOptions Function) { Functions().push_back(std::move(Function)); }

// Starts functions in the order their entries were stored and stops at the first that fails. Those
// already started stay in Keep, so the caller's list decides how long they run.
bool StartProbeFunctions(const PvsimConfig& Config, size_t Index, VirtualProbe& Probe,
                         std::vector<std::shared_ptr<void>>* Keep, std::string* Error) {
  for (const auto& [Function, Values] : Config.Probes.at(Index).FunctionOptions) {
    std::shared_ptr<void> Running = Functions()[Function].Start(Probe, Values, Error);
    if (!Running) return false;
    Keep->push_back(std::move(Running));
  }
  return true;
}

void AddTargetModelOptions(TargetModelOptions Model) { Models().push_back(std::move(Model)); }

const char* PvsimUsage() {
  static std::string Text;
  // Assigning rather than appending keeps repeated calls from doubling the registered lines. The
  // returned pointer refers to this static string, so it should not be kept across another call.
  Text = "Usage: pvsim [--dir DIR] [--verbose] [[--probe NAME] [probe options]]...\n"
         "Starts virtual probes in DIR (default $PV_VIRTUAL_DIR) and serves them until\n"
         "SIGTERM, SIGINT, SIGHUP, SIGQUIT or another signal that would end it. Probe\n"
         "options apply to the probe named last\n"
         "(without --probe, to one probe named pvsim0):\n"
         "  --driver             kernel-driver form with shared rings (default: bulk form)\n"
         "  --serial N           serial number (default 0x1000 + position)\n"
         "  --protocol V         protocol version (default 0x106)\n"
         "  --lor-version V      firmware-update protocol version (default 0x200)\n"
         "  --device-id N        device id of the firmware\n"
         "  --label TEXT         software label of the running firmware\n"
         "  --link-date YYMMDDhhmm  build date of the running firmware\n"
         "  --idcode N           JTAG IDCODE of the target\n"
         "  --assert FILE@LINE   the probe's last assertion\n"
         "  --exception V,PC,ADDR,STATUS  the probe's last exception\n"
         "  --fault FAULT        arm a fault: kind[,cmd=N][,after=N][,times=N|forever][,param=N]\n"
         "                       kinds: lose late duplicate wrong-seq other-cmd short truncated\n"
         "                       empty overlong failed-read disconnect busy stuck-tx corrupt-cell\n"
         "  --update-pid N       USB product id in firmware-update mode (default 7)\n"
         "  --restart-ms N       time off the bus when the probe restarts (default 100)\n"
         "  --no-serial-port     no pseudo-terminal for the serial function\n";
  for (const TargetModelOptions& M : Models()) Text += M.Usage;
  for (const ProbeFunctionOptions& F : Functions()) Text += F.Usage;
  return Text.c_str();
}

// Works on a local configuration and moves it to Out at the very end, so a failed parse leaves Out
// as it was.
bool ParsePvsimArgs(const std::vector<std::string>& Args, PvsimConfig* Out, std::string* Error) {
  PvsimConfig C;
  // Probe options given before any --probe create an unnamed-by-the-user probe with the default
  // name; a later --probe then adds a second one.
  auto Current = [&]() -> ProbeSetup& {
    if (C.Probes.empty()) C.Probes.emplace_back();
    return C.Probes.back();
  };
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& A = Args[i];
    // Advances the loop's own index, so the value is not read again as an option. The next
    // argument is taken as it stands, even if it begins with dashes.
    auto Value = [&](std::string* V) {
      if (i + 1 >= Args.size()) {
        *Error = A + " needs a value";
        return false;
      }
      *V = Args[++i];
      return true;
    };
    auto Num = [&](uint64_t Max, uint64_t* N) {
      std::string V;
      if (!Value(&V)) return false;
      if (!Number(V, Max, N)) {
        *Error = "bad number for " + A + ": \"" + V + "\"";
        return false;
      }
      return true;
    };
    std::string V;
    uint64_t N;
    if (A == "-h" || A == "--help") {
      C.Help = true;
    } else if (A == "-v" || A == "--verbose") {
      C.Verbose = true;
    } else if (A == "--dir") {
      if (!Value(&C.Dir)) return false;
    } else if (A == "--probe") {
      if (!Value(&V)) return false;
      C.Probes.emplace_back();
      C.Probes.back().Options.Name = V;
    } else if (A == "--driver") {
      Current().Options.Class = kPvwClassDriver;
    } else if (A == "--no-serial-port") {
      Current().Options.SerialPort = false;
    } else if (A == "--serial") {
      if (!Num(0xFFFFFFFF, &N)) return false;
      Current().Serial = uint32_t(N);
    } else if (A == "--protocol") {
      if (!Num(0xFFFFFFFF, &N)) return false;
      Current().Protocol = uint32_t(N);
    } else if (A == "--lor-version") {
      if (!Num(0xFFFF, &N)) return false;
      Current().LorVersion = uint16_t(N);
    } else if (A == "--device-id") {
      if (!Num(0xFFFFFFFF, &N)) return false;
      Current().DeviceId = uint32_t(N);
    } else if (A == "--idcode") {
      if (!Num(0xFFFFFFFF, &N)) return false;
      Current().IdCode = uint32_t(N);
    } else if (A == "--update-pid") {
      if (!Num(0xFFFF, &N)) return false;
      Current().Options.UpdateProductId = uint16_t(N);
    } else if (A == "--restart-ms") {
      if (!Num(600000, &N)) return false;
      Current().Options.RestartMs = uint32_t(N);
    } else if (A == "--label") {
      if (!Value(&V)) return false;
      Current().Label = V;
    } else if (A == "--link-date") {
      std::vector<uint8_t> D;
      if (!Value(&V)) return false;
      if (!LinkDate(V, &D)) {
        *Error = "bad link date \"" + V + "\" (YYMMDDhhmm)";
        return false;
      }
      Current().LinkDate = D;
    } else if (A == "--assert") {
      if (!Value(&V)) return false;
      size_t At = V.rfind('@');
      // The last @ splits the text, so a file name may itself contain one. At is also the name's
      // length, hence the limit of 12.
      if (At == std::string::npos || At == 0 || At > 12 || !Number(V.substr(At + 1), 0xFFFE, &N)) {
        *Error = "bad assertion \"" + V + "\" (FILE@LINE, a name of at most 12 characters)";
        return false;
      }
      Current().Assertion = std::make_pair(V.substr(0, At), uint32_t(N));
    } else if (A == "--exception") {
      if (!Value(&V)) return false;
      std::vector<uint32_t> W;
      size_t Start = 0;
      for (;;) {
        size_t Comma = V.find(',', Start);
        // Without a further comma, Comma is npos and the count is huge; substr cuts it to the end
        // of the text, which yields the last field.
        if (!Number(V.substr(Start, Comma - Start), 0xFFFFFFFF, &N)) break;
        W.push_back(uint32_t(N));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
      if (W.size() != 4) {
        *Error = "bad exception \"" + V + "\" (VALUE,PC,ADDR,STATUS)";
        return false;
      }
      Current().Exception = W;
    } else if (A == "--fault") {
      Fault F;
      if (!Value(&V)) return false;
      if (!ParseFault(V, &F, Error)) return false;
      Current().Faults.push_back(F);
    } else {
      // Registered options are tried only after the built-in ones, models before functions, and
      // the first match takes the option.
      bool Taken = false;
      for (size_t m = 0; m < Models().size() && !Taken; ++m) {
        for (const auto& [Name, TakesValue] : Models()[m].Options) {
          if (A != Name) continue;
          V.clear();
          if (TakesValue && !Value(&V)) return false;
          ProbeSetup& P = Current();
          // A probe has one target, so its first model option fixes the model and an option of a
          // different model is refused.
          if (P.Model >= 0 && P.Model != int(m)) {
            *Error = A + " belongs to another target model than the options before it";
            return false;
          }
          P.Model = int(m);
          P.ModelOptions.emplace_back(A, V);
          Taken = true;
          break;
        }
      }
      for (size_t f = 0; f < Functions().size() && !Taken; ++f) {
        for (const auto& [Name, TakesValue] : Functions()[f].Options) {
          if (A != Name) continue;
          V.clear();
          if (TakesValue && !Value(&V)) return false;
          auto& List = Current().FunctionOptions;
          // Consecutive options of one function share an entry, so its Start receives them
          // together in one call.
          if (List.empty() || List.back().first != f) List.emplace_back(f, ModelOptionValues{});
          List.back().second.emplace_back(A, V);
          Taken = true;
          break;
        }
      }
      if (!Taken) {
        *Error = "unknown option \"" + A + "\"";
        return false;
      }
    }
  }
  // Checks wait until all arguments are read, because a model's options may be spread over the
  // line. Check may be left unset.
  for (const ProbeSetup& P : C.Probes)
    if (P.Model >= 0 && Models()[size_t(P.Model)].Check &&
        !Models()[size_t(P.Model)].Check(P.ModelOptions, Error))
      return false;
  // With no probe options at all there is still one default probe to serve.
  if (C.Probes.empty()) C.Probes.emplace_back();
  // Compares each name with the earlier ones, which also catches a --probe that repeats the
  // default name.
  for (size_t i = 0; i < C.Probes.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (C.Probes[i].Options.Name == C.Probes[k].Options.Name) {
        *Error = "two probes named \"" + C.Probes[i].Options.Name + "\"";
        return false;
      }
  *Out = std::move(C);
  return true;
}

// Makes the target before the probe, so a model that fails leaves nothing started. Returns null on
// failure; an Index out of range throws from at().
std::unique_ptr<VirtualProbe> StartProbe(const PvsimConfig& Config, size_t Index, std::string* Error) {
  const ProbeSetup& S = Config.Probes.at(Index);
  ProbeOptions O = S.Options;
  O.Dir = Config.Dir;
  std::unique_ptr<TargetModel> Target;
  // Model stays -1 when no model option was given; Target is then null and the probe gets the
  // plain target.
  if (S.Model >= 0 && size_t(S.Model) < Models().size()) {
    Target = Models()[size_t(S.Model)].Make(S.ModelOptions, Error);
    if (!Target) return nullptr;
  }
  std::unique_ptr<VirtualProbe> P = VirtualProbe::Start(O, Error, std::move(Target));
  if (!P) return nullptr;
  P->With([&](ProbeModel& M) {
    // Without --serial, the third probe (Index 2) gets 0x1002, so defaults differ between probes.
    // The settings below are written only when given, which keeps the model's own defaults
    // otherwise.
    M.Serial = S.Serial.value_or(0x1000 + uint32_t(Index));
    if (S.Protocol) M.ProtocolVersion = *S.Protocol;
    UpdateService& U = M.Updater();
    if (S.LorVersion) U.LorVersion = *S.LorVersion;
    if (S.DeviceId) U.DeviceId = *S.DeviceId;
    if (S.Label) U.Slots[U.Current].Label = *S.Label;
    if (S.LinkDate) std::copy(S.LinkDate->begin(), S.LinkDate->end(), U.Slots[U.Current].LinkDate);
    // Sparse() is null when another model was plugged in, and the IDCODE option then has no
    // effect.
    if (S.IdCode && M.Sparse()) M.Sparse()->Tap().SetIdCode(*S.IdCode);
    // The parser limits the line to 0xFFFE, so the cast to 16 bits loses nothing.
    if (S.Assertion) M.SetAssertion(uint16_t(S.Assertion->second), 0, S.Assertion->first);
    if (S.Exception) M.SetException((*S.Exception)[0], (*S.Exception)[1], (*S.Exception)[2], (*S.Exception)[3]);
  });
  for (const Fault& F : S.Faults) P->Faults().Add(F);
  return P;
}

}  // namespace pvsim
