/*
 * Makes a simulated probe misbehave on demand. ParseFault turns a text into a Fault, and FaultPlan
 * holds the armed faults and decides at each request which of them strike. ShapeResponse takes
 * such a list of hits and turns the probe's answer into the messages that go out, changed,
 * delayed, repeated or missing. Busy and stuck-ring faults do not shape a reply and are asked for
 * through TakeBusy and TxStuck. One lock guards the plan's list and its hit counts.
 */
#include "Faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "PvProtocol.h"

namespace pvsim {

namespace {
struct KindName {
  FaultKind Kind;
  const char* Name;
};
constexpr KindName kKinds[] = {
    {FaultKind::LoseReply, "lose"},         {FaultKind::LateReply, "late"},
    {FaultKind::DuplicateReply, "duplicate"}, {FaultKind::WrongSequence, "wrong-seq"},
    {FaultKind::OtherCommand, "other-cmd"}, {FaultKind::ShortReply, "short"},
    {FaultKind::TruncatedReply, "truncated"}, {FaultKind::EmptyReply, "empty"},
    {FaultKind::OverlongReply, "overlong"}, {FaultKind::FailedRead, "failed-read"},
    {FaultKind::Disconnect, "disconnect"},  {FaultKind::Busy, "busy"},
    {FaultKind::StuckTxRing, "stuck-tx"},   {FaultKind::CorruptCell, "corrupt-cell"},
    {FaultKind::TimeNote, "time-note"},
};

// Base 0 lets the text be decimal, 0x hexadecimal or octal with a leading 0, so "010" is 8. A
// leading minus is refused because strtoull would accept it and wrap the value. Out is written
// only on success.
bool ParseNumber(const std::string& Text, uint64_t Max, uint64_t* Out) {
  if (Text.empty()) return false;
  char* End = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  unsigned long long V = strtoull(Text.c_str(), &End, 0);
  if (errno || *End || Text[0] == '-' || V > Max) return false;
  *Out = V;
  return true;
}

// The chunked memory reads: prefix Address, data uint32 Count; the reply carries the bytes.
bool IsMemoryRead(uint8_t Command) {
  switch (Command) {
    case kPvCmdSdiReadMem: case kPvCmdSdiHalReadMem: case kPvCmdOciReadMem: case kPvCmdSwdReadMem:
    case kPvCmdEjtagReadMem: case kPvCmdXocdReadMem:
      return true;
    default:
      return false;
  }
}

bool IsRequestFault(FaultKind K) { return K != FaultKind::Busy && K != FaultKind::StuckTxRing; }
}  // namespace

const char* FaultKindName(FaultKind Kind) {
  for (const auto& K : kKinds)
    if (K.Kind == Kind) return K.Name;
  return "?";
}

// The first item names the kind and the rest are options in any order:
// "late,cmd=5,times=2,param=300" delays the replies to command 5 by 300, twice. A repeated option
// overrides the earlier one. Out is written only when the whole text is good, Error only when it
// is not.
bool ParseFault(const std::string& Text, Fault* Out, std::string* Error) {
  std::stringstream In(Text);
  std::string Item;
  bool First = true;
  Fault F;
  while (std::getline(In, Item, ',')) {
    if (First) {
      First = false;
      bool Found = false;
      for (const auto& K : kKinds) {
        if (Item == K.Name) {
          F.Kind = K.Kind;
          Found = true;
        }
      }
      if (!Found) {
        *Error = "unknown fault \"" + Item + "\"";
        return false;
      }
      continue;
    }
    size_t Eq = Item.find('=');
    // An item without "=" gets an empty value, which ParseNumber refuses, so it ends as a bad
    // option.
    std::string Key = Item.substr(0, Eq), Value = Eq == std::string::npos ? "" : Item.substr(Eq + 1);
    uint64_t N = 0;
    if (Key == "times" && Value == "forever") {
      // A negative count means no limit; the numeric form cannot produce one, as its range starts
      // at 0 and ends at the largest int32.
      F.Times = -1;
    } else if (Key == "cmd" && ParseNumber(Value, 255, &N)) {
      F.Command = int(N);
    } else if (Key == "after" && ParseNumber(Value, 0xFFFFFFFF, &N)) {
      F.After = uint32_t(N);
    } else if (Key == "times" && ParseNumber(Value, 0x7FFFFFFF, &N)) {
      F.Times = int32_t(N);
    } else if (Key == "param" && ParseNumber(Value, 0xFFFFFFFF, &N)) {
      F.Param = uint32_t(N);
    } else {
      *Error = "bad fault option \"" + Item + "\" (cmd=, after=, times=, param=)";
      return false;
    }
  }
  if (First) {
    *Error = "empty fault";
    return false;
  }
  *Out = F;
  return true;
}

// Writes the syntax ParseFault reads. A negative Command stands for every command and is left out;
// a Param of 0 is written, since it differs from having none.
std::string FormatFault(const Fault& F) {
  std::string S = FaultKindName(F.Kind);
  if (F.Command >= 0) S += ",cmd=" + std::to_string(F.Command);
  if (F.After) S += ",after=" + std::to_string(F.After);
  S += F.Times < 0 ? ",times=forever" : ",times=" + std::to_string(F.Times);
  if (F.Param) S += ",param=" + std::to_string(*F.Param);
  return S;
}

// Events go out first and unchanged, even when the reply is lost or the probe disconnects. The
// hits are then applied in list order, so later ones work on what earlier ones left.
ShapedReply ShapeResponse(const SimPacket& Request, const ProbeResponse& Response,
                          const std::vector<Fault>& Hits) {
  ShapedReply Out;
  for (const auto& E : Response.Events) Out.Messages.push_back(TransferMessage(EncodePacket(E)));
  bool Disconnect = false;
  for (const auto& F : Hits) {
    if (F.Kind == FaultKind::Disconnect) {
      Disconnect = true;
      Out.ReturnMs = F.Param.value_or(0);
    }
  }
  if (Disconnect) {
    // The probe is gone before it could answer.
    Out.Disconnect = true;
    return Out;
  }
  if (!Response.Reply) return Out;

  SimPacket Reply = *Response.Reply;
  uint32_t Copies = 1, Delay = 0;
  std::optional<size_t> CutTransfer;
  std::optional<uint32_t> NoteTimes;
  bool Failed = false;
  for (const auto& F : Hits) {
    // Read anew for each hit, because an earlier one may have changed the payload's length.
    size_t Size = Reply.Payload.size();
    switch (F.Kind) {
      case FaultKind::LoseReply: Copies = 0; break;
      // Delays add up: two hits without a parameter give 1000.
      case FaultKind::LateReply: Delay += F.Param.value_or(500); break;
      // A lost reply stays lost whichever of the two hits comes first; two duplicates without a
      // loss send three copies.
      case FaultKind::DuplicateReply: Copies = Copies ? Copies + 1 : 0; break;
      case FaultKind::WrongSequence: Reply.Sequence = uint8_t(Reply.Sequence + F.Param.value_or(1)); break;
      case FaultKind::OtherCommand: {
        uint8_t C = uint8_t(F.Param.value_or(Request.Command + 1u));
        // The default, the request's command plus one, steps over kPvCmdEvent so that the reply
        // does not pass for an event. A command given as the parameter is used as it is.
        Reply.Command = C == kPvCmdEvent && !F.Param ? uint8_t(C + 1) : C;
        break;
      }
      // This shortens the payload before encoding, and never lengthens it; TruncatedReply instead
      // cuts the bytes of the finished packet.
      case FaultKind::ShortReply: Reply.Payload.resize(std::min<size_t>(Size, F.Param.value_or(uint32_t(Size / 2)))); break;
      case FaultKind::TruncatedReply: CutTransfer = F.Param.value_or(uint32_t(4 + Size / 2)); break;
      case FaultKind::EmptyReply: Reply.Payload.clear(); break;
      case FaultKind::OverlongReply: {
        size_t Target = std::min<uint32_t>(F.Param.value_or(kPvMaxPayload), 0xFFFF);
        for (size_t i = Size; i < Target; ++i) Reply.Payload.push_back(uint8_t(0xA5 ^ i));
        break;
      }
      case FaultKind::FailedRead: Failed = true; break;
      case FaultKind::TimeNote: NoteTimes = F.Param.value_or(0); break;
      case FaultKind::CorruptCell:
        if (F.Param && IsMemoryRead(Request.Command) && Request.Payload.size() >= 4) {
          // The request's first four bytes are the start address, lowest byte first. With a start
          // of 0x1000 and a parameter of 0x1002, At is 2 and the lowest bit of the third reply
          // byte flips.
          const uint32_t Address = uint32_t(Request.Payload[0]) | uint32_t(Request.Payload[1]) << 8 |
                                   uint32_t(Request.Payload[2]) << 16 | uint32_t(Request.Payload[3]) << 24;
          const uint32_t At = *F.Param - Address;  // wraps above the range: no hit
          if (At < Size) Reply.Payload[At] ^= 0x01;
        }
        break;
      default: break;
    }
  }
  // A failed read takes the place of the reply and all its copies, and keeps only the delay.
  if (Failed) {
    OutMessage M;
    M.FailedRead = true;
    M.DelayMs = Delay;
    Out.Messages.push_back(M);
    return Out;
  }
  std::vector<uint8_t> Transfer = EncodePacket(Reply);
  if (CutTransfer && *CutTransfer < Transfer.size()) Transfer.resize(*CutTransfer);
  // Only the first copy carries the delay; the duplicates follow it with none of their own.
  for (uint32_t i = 0; i < Copies; ++i) Out.Messages.push_back(TransferMessage(Transfer, i == 0 ? Delay : 0));
  if (NoteTimes)
    for (OutMessage& M : Out.Messages) M.NoteTimesSinceOpen = NoteTimes;
  return Out;
}

void FaultPlan::Add(const Fault& F) {
  std::lock_guard<std::mutex> G(Lock);
  Faults.push_back({F});
}

// Drops the faults with their progress, but the totals that Hits reports stay.
void FaultPlan::Clear() {
  std::lock_guard<std::mutex> G(Lock);
  Faults.clear();
}

bool FaultPlan::Empty() const {
  std::lock_guard<std::mutex> G(Lock);
  return Faults.empty();
}

// Counts one matching occasion and tells whether the fault strikes; the caller holds Lock. With
// After 2 and Times 1, occasions 1 and 2 pass, the third strikes, and the fourth passes because
// Used has reached Times.
bool FaultPlan::Take(Armed& A) {
  ++A.Seen;
  if (A.Seen <= A.F.After) return false;
  if (A.F.Times >= 0 && A.Used >= uint32_t(A.F.Times)) return false;
  ++A.Used;
  ++HitCount[size_t(A.F.Kind) & 15];
  return true;
}

std::vector<Fault> FaultPlan::TakeForRequest(uint8_t Command) {
  std::lock_guard<std::mutex> G(Lock);
  std::vector<Fault> Hits;
  for (auto& A : Faults) {
    // The filter comes before Take, so requests with another command do not advance a fault's
    // After count.
    if (!IsRequestFault(A.F.Kind) || (A.F.Command >= 0 && A.F.Command != Command)) continue;
    if (Take(A)) Hits.push_back(A.F);
  }
  return Hits;
}

bool FaultPlan::TakeBusy() {
  std::lock_guard<std::mutex> G(Lock);
  bool Busy = false;
  // The loop does not stop at the first hit, so each busy fault counts every poll.
  for (auto& A : Faults)
    if (A.F.Kind == FaultKind::Busy && Take(A)) Busy = true;
  return Busy;
}

// Compares After with the caller's Delivered count instead of the fault's own Seen, and uses
// nothing up: asking repeatedly changes no state and adds no hits.
bool FaultPlan::TxStuck(uint64_t Delivered) const {
  std::lock_guard<std::mutex> G(Lock);
  for (const auto& A : Faults)
    if (A.F.Kind == FaultKind::StuckTxRing && Delivered >= A.F.After) return true;
  return false;
}

uint32_t FaultPlan::Hits(FaultKind Kind) const {
  std::lock_guard<std::mutex> G(Lock);
  return HitCount[size_t(Kind) & 15];
}

}  // namespace pvsim
