/*
 * Turns requests into checksummed gdb packets on a Unix socket and cuts the replies back out of
 * the byte stream. Transact has Send frame and write a request, then Receive polls and gathers
 * bytes in Buffer until TakePacket finds a whole packet there. The memory, monitor and qXfer
 * helpers build on it and finish one request before the next, so replies need no matching. Fail
 * closes a broken link, and calls then fail until Connect succeeds again.
 */
#include "GdbRemote.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "BoundedIo.h"
#include "DebugTrace.h"

namespace pvsim::qemu {

namespace {
// PVSIM_QEMU_TRACE set: every packet to and from QEMU on the debug channel (ZV_DEBUG).
bool Tracing() {
  static const bool On = getenv("PVSIM_QEMU_TRACE") != nullptr;
  return On;
}

constexpr size_t kMaxRead = 0x800;   // QEMU refuses longer 'm' requests
// A full piece of 0x7F8 bytes makes 4080 hex digits; with a prefix such as "M20000000,7f8:" (14
// characters) the payload comes to 4094.
constexpr size_t kMaxWrite = 0x7F8;  // an 'M' payload must stay below 4096 characters

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string Hex32(uint32_t V) {
  char B[9];
  snprintf(B, sizeof B, "%x", V);
  return B;
}
}  // namespace

std::string ToHex(const uint8_t* Data, size_t Length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Out;
  Out.reserve(Length * 2);
  for (size_t i = 0; i < Length; ++i) {
    Out += kDigits[Data[i] >> 4];
    Out += kDigits[Data[i] & 15];
  }
  return Out;
}

// An odd length leaves Out untouched, while a bad digit leaves the bytes decoded before it, so Out
// counts only after true.
bool FromHex(const std::string& Text, std::vector<uint8_t>* Out) {
  if (Text.size() % 2) return false;
  Out->clear();
  for (size_t i = 0; i < Text.size(); i += 2) {
    const int Hi = HexDigit(Text[i]), Lo = HexDigit(Text[i + 1]);
    if (Hi < 0 || Lo < 0) return false;
    Out->push_back(uint8_t(Hi << 4 | Lo));
  }
  return true;
}

std::string FramePacket(const std::string& Payload) {
  std::string Body;
  for (char C : Payload) {
    if (C == '}' || C == '#' || C == '$' || C == '*') {
      Body += '}';
      // '#' (0x23) goes out as '}' and 0x03, so a raw '#' can only mean the end of the body.
      Body += char(C ^ 0x20);
    } else {
      Body += C;
    }
  }
  // The sum covers the escaped body, modulo 256, so escaping comes first. "OK" gives 0x4F + 0x4B =
  // 0x9A and the frame "$OK#9a".
  uint8_t Sum = 0;
  for (char C : Body) Sum = uint8_t(Sum + uint8_t(C));
  char Tail[4];
  snprintf(Tail, sizeof Tail, "#%02x", Sum);
  return "$" + Body + Tail;
}

std::optional<StopReply> ParseStopReply(const std::string& P) {
  if (P.size() < 3) return std::nullopt;
  const int Hi = HexDigit(P[1]), Lo = HexDigit(P[2]);
  if (Hi < 0 || Lo < 0) return std::nullopt;
  StopReply R;
  R.Signal = uint8_t(Hi << 4 | Lo);
  if (P[0] == 'W' || P[0] == 'X') {
    R.Exited = true;
    return R;
  }
  if (P[0] != 'T' && P[0] != 'S') return std::nullopt;
  // Fields "name:value;" after the signal.
  size_t At = 3;
  // In "T05thread:01;watch:20000000;" the first round skips "thread" and the second sets
  // WatchAddress to 0x20000000. A field without its closing ';' ends the loop, and what was read
  // so far stands.
  while (At < P.size()) {
    const size_t Colon = P.find(':', At), Semi = P.find(';', At);
    if (Colon == std::string::npos || Semi == std::string::npos || Colon > Semi) break;
    const std::string Name = P.substr(At, Colon - At), Value = P.substr(Colon + 1, Semi - Colon - 1);
    if (Name == "watch" || Name == "rwatch" || Name == "awatch") {
      R.WatchKind = Name;
      R.WatchAddress = uint32_t(strtoul(Value.c_str(), nullptr, 16));
    }
    At = Semi + 1;
  }
  return R;
}

GdbRemote::~GdbRemote() { Close(); }

bool GdbRemote::Connect(const std::string& SocketPath, std::string* Error) {
  Close();
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  if (SocketPath.size() >= sizeof A.sun_path) {
    *Error = "socket path too long: " + SocketPath;
    return false;
  }
  memcpy(A.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
  Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int Err = Fd < 0 ? errno : ConnectNow(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  if (Err) {
    *Error = std::string("cannot connect to ") + SocketPath + ": " + strerror(Err);
    Close();
    return false;
  }
  Buffer.clear();
  return true;
}

void GdbRemote::Close() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
  Buffer.clear();
}

void GdbRemote::Fail(const char* What) {
  DebugPrint("pvsim: qemu link lost (%s)\n", What);
  Close();
}

bool GdbRemote::WriteAll(const std::string& Bytes) {
  if (Fd < 0) return false;
  // A QEMU that takes nothing for 5 s (stopped, hung) is a lost link, not a wait without end.
  if (SendWithin(Fd, Bytes.data(), Bytes.size(), 5000) != 0) {
    Fail("send");
    return false;
  }
  return true;
}

bool GdbRemote::Send(const std::string& Payload) {
  ++Sent;
  if (Tracing()) DebugPrint("qemu <- %.80s\n", Payload.c_str());
  return WriteAll(FramePacket(Payload));
}

bool GdbRemote::Interrupt() {
  if (Tracing()) DebugPrint("qemu <- ^C\n");
  // The byte goes out bare: it is no packet, so it gets no frame and is not counted in Sent.
  return WriteAll(std::string(1, '\x03'));
}

std::optional<std::string> TakeGdbPacket(std::string* Buffer, bool* BadChecksum) {
  *BadChecksum = false;
  // Acknowledgements and anything else before a '$' are dropped.
  const size_t Start = Buffer->find('$');
  if (Start == std::string::npos) {
    Buffer->clear();
    return std::nullopt;
  }
  const size_t Hash = Buffer->find('#', Start);
  // Both checksum digits must have arrived too. Until then only the bytes before '$' go, and later
  // bytes are appended to the partial packet.
  if (Hash == std::string::npos || Buffer->size() < Hash + 3) {
    Buffer->erase(0, Start);
    return std::nullopt;
  }
  const std::string Body = Buffer->substr(Start + 1, Hash - Start - 1);
  const int Hi = HexDigit((*Buffer)[Hash + 1]), Lo = HexDigit((*Buffer)[Hash + 2]);
  Buffer->erase(0, Hash + 3);
  uint8_t Sum = 0;
  for (char C : Body) Sum = uint8_t(Sum + uint8_t(C));
  if (Hi < 0 || Lo < 0 || Sum != uint8_t(Hi << 4 | Lo)) {
    *BadChecksum = true;
    return std::nullopt;
  }
  // Escapes and run-length encoding.
  std::string Out;
  for (size_t i = 0; i < Body.size(); ++i) {
    if (Body[i] == '}' && i + 1 < Body.size()) {
      Out += char(Body[++i] ^ 0x20);
    } else if (Body[i] == '*' && i + 1 < Body.size() && !Out.empty()) {
      // The character after '*' is the number of further copies plus 29: in "0* " the space is 32,
      // so three more zeros follow and the result is "0000".
      const int Count = uint8_t(Body[++i]) - 29;
      if (Count > 0) Out.append(size_t(Count), Out.back());
    } else {
      Out += Body[i];
    }
  }
  return Out;
}

std::optional<std::string> GdbRemote::TakePacket() {
  bool Bad = false;
  auto Out = TakeGdbPacket(&Buffer, &Bad);
  if (Bad) {
    Fail("bad checksum");
    return std::nullopt;
  }
  if (Out && Tracing()) DebugPrint("qemu -> %.80s\n", Out->c_str());
  return Out;
}

std::optional<std::string> GdbRemote::Receive(int Ms) {
  using Clock = std::chrono::steady_clock;
  // Set once, so neither bytes that trickle in nor interrupted calls extend the wait.
  const auto Deadline = Clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    if (Fd < 0) return std::nullopt;
    // Tried before polling, since one recv may have brought several packets.
    if (auto P = TakePacket()) return P;
    // TakePacket closes the link on a bad checksum, which leaves nothing to poll.
    if (Fd < 0) return std::nullopt;
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    pollfd Pf{Fd, POLLIN, 0};
    const int R = poll(&Pf, 1, Left > 0 ? int(Left) : 0);
    if (R < 0 && errno == EINTR) continue;
    if (R < 0) {
      Fail("poll");
      return std::nullopt;
    }
    if (R == 0) return std::nullopt;
    char Chunk[8192];
    const ssize_t N = recv(Fd, Chunk, sizeof Chunk, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      Fail(N == 0 ? "closed" : "recv");
      return std::nullopt;
    }
    Buffer.append(Chunk, size_t(N));
  }
}

// A time-out has to end the link: a reply that came late would be taken for the answer to the next
// request.
std::optional<std::string> GdbRemote::Transact(const std::string& Payload) {
  if (!Send(Payload)) return std::nullopt;
  auto R = Receive(TimeoutMs);
  if (!R && Fd >= 0) Fail("no reply");  // a stub that stopped answering is not trusted again
  return R;
}

// A read of 0x900 bytes is sent as 0x800 and then 0x100. A reply of any other length than asked is
// a failure, and Out then holds only the pieces before it.
bool GdbRemote::ReadMemory(uint32_t Address, uint32_t Length, std::vector<uint8_t>* Out) {
  Out->clear();
  std::vector<uint8_t> Piece;
  for (uint32_t Done = 0; Done < Length;) {
    const uint32_t N = uint32_t(std::min<size_t>(kMaxRead, Length - Done));
    auto R = Transact("m" + Hex32(Address + Done) + "," + Hex32(N));
    if (!R || R->empty() || (*R)[0] == 'E' || !FromHex(*R, &Piece) || Piece.size() != N) return false;
    Out->insert(Out->end(), Piece.begin(), Piece.end());
    Done += N;
  }
  return true;
}

// Pieces already acknowledged stay written when a later one fails, so false does not mean that
// memory is unchanged.
bool GdbRemote::WriteMemory(uint32_t Address, const uint8_t* Data, uint32_t Length) {
  for (uint32_t Done = 0; Done < Length;) {
    const uint32_t N = uint32_t(std::min<size_t>(kMaxWrite, Length - Done));
    auto R = Transact("M" + Hex32(Address + Done) + "," + Hex32(N) + ":" + ToHex(Data + Done, N));
    if (!R || *R != "OK") return false;
    Done += N;
  }
  return true;
}

bool GdbRemote::Monitor(const std::string& Command, std::string* Output) {
  if (Output) Output->clear();
  auto R = Transact("qRcmd," + ToHex(reinterpret_cast<const uint8_t*>(Command.data()), Command.size()));
  std::vector<uint8_t> Text;
  // The command's output comes as "O" packets, each one before the final OK.
  while (R && R->size() > 1 && (*R)[0] == 'O' && *R != "OK") {
    if (!FromHex(R->substr(1), &Text)) return false;
    if (Output) Output->append(Text.begin(), Text.end());
    // Further packets answer the same request, so they are received without sending again, each
    // with its own time-out.
    R = Receive(TimeoutMs);
    if (!R && Fd >= 0) Fail("no reply");
  }
  return R && *R == "OK";
}

bool GdbRemote::ReadXfer(const std::string& Object, const std::string& Annex, std::string* Out) {
  Out->clear();
  for (;;) {
    // The offset is the number of bytes gathered so far: after a first reply with 0x7fe bytes, the
    // next request starts at 7fe. A leading 'm' means more follows, 'l' marks the last part.
    auto R = Transact("qXfer:" + Object + ":read:" + Annex + ":" + Hex32(uint32_t(Out->size())) + ",fff");
    if (!R || R->empty() || ((*R)[0] != 'l' && (*R)[0] != 'm')) return false;
    Out->append(*R, 1, std::string::npos);
    if ((*R)[0] == 'l') return true;
  }
}

}  // namespace pvsim::qemu
