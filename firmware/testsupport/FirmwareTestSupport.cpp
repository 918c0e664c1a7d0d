/*
 * Runs outside programs for tests and reads firmware files without any. QemuMachine starts an
 * emulator with its processor halted and returns once the gdb socket is listening, so an RspClient
 * can connect right away. The client's memory and register calls go through Transact, which frames
 * a payload, sends it and takes the next packet from Buffer; Continue only sends, and Interrupt
 * later collects the stop reply. ReadElf32 works on the bytes from ReadFileBytes and fills an
 * ElfFile that Symbol then searches.
 */
#include "FirmwareTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Process.h"

std::string FindTool(const std::string& Name)
{
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // A shell takes an empty PATH entry as the current folder; here it is skipped, as the
    // candidate would otherwise be "/" plus the name.
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + Name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  // A stream that did not open equals the end iterator at once, so a missing file and an empty one
  // give the same empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ToolRun RunTool(const std::string& Program, const std::vector<std::string>& Args, int TimeoutMs,
                const std::string& WorkingDir)
{
  // The defaults (Finished false, ExitCode -1) are also what a caller gets when the temporary file
  // or the program cannot be started, so those cases look like a time-out without output.
  ToolRun run;
  char name[] = "/tmp/zv-fwtool-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return run;
  // Without a name the file vanishes when its last descriptor closes, even if the test dies. A
  // file is used rather than a pipe because nobody reads while WaitProcess waits, and a full pipe
  // would block the program.
  unlink(name);
  ProcessOptions options;
  options.WorkingDir = WorkingDir;
  options.StdoutFd = fd;
  options.StderrFd = fd;
  pid_t pid = -1;
  if (StartProcess(Program, Args, &pid, options) != 0) {
    close(fd);
    return run;
  }
  run.Finished = WaitProcess(pid, TimeoutMs, &run.ExitCode);
  // Ended before the output is read, so what a timed-out program wrote until then is still
  // returned.
  if (!run.Finished) EndProcess(pid, 500);
  // The program wrote through the same open file, which leaves the shared offset after its last
  // byte; without the rewind the read would find nothing.
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) run.Output.append(chunk, static_cast<size_t>(n));
  close(fd);
  return run;
}

namespace {
// True once a Unix socket is bound to Path and listening: the file appears at
// bind, before listen, and a connect in between is refused.
bool Listening(const std::string& Path)
{
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    // Sockets without a name have no path column, so the last extraction fails and the row is
    // skipped.
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
    // The flags column is hexadecimal without a prefix: 00010000 passes, while 00000000 is a
    // socket that is bound but not yet listening.
    if (path == Path && (std::stoul(flags, nullptr, 16) & 0x10000u) != 0) return true;
  }
  return false;
}
}  // namespace

QemuMachine::QemuMachine(std::string MachineName, std::string KernelPath, std::string FolderPath)
    : Machine(std::move(MachineName)), Kernel(std::move(KernelPath)), Folder(std::move(FolderPath))
{
  // The names are settled here, so Socket() can be asked before Start. The folder is not created
  // and must exist by then.
  SocketPath = Folder + "/gdb.sock";
  LogPath = Folder + "/qemu.log";
}

QemuMachine::~QemuMachine() { Stop(); }

bool QemuMachine::Start(std::string* Error)
{
  std::string qemu = FindTool("qemu-system-arm");
  if (qemu.empty()) {
    *Error = "qemu-system-arm not found";
    return false;
  }
  // -S keeps the processor stopped until the gdb client resumes it, so a test can set memory and
  // registers first. With nowait QEMU does not hold its own start until a client connects.
  std::vector<std::string> args = {"-M", Machine, "-S", "-gdb", "unix:" + SocketPath + ",server,nowait",
                                   "-nographic", "-monitor", "none", "-serial", "none",
                                   "-nic", "none"};
  if (!Kernel.empty()) {
    args.push_back("-kernel");
    args.push_back(Kernel);
  }
  // Truncated on each start, so the error text built from it below belongs to this run only.
  int log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions options;
  options.StdinFd = devnull;
  options.StdoutFd = log;
  options.StderrFd = log;
  uint32_t rc = StartProcess(qemu, args, &ProcessId, options);
  if (log >= 0) close(log);
  if (devnull >= 0) close(devnull);
  if (rc != 0) {
    *Error = "cannot start qemu-system-arm";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Listening(SocketPath)) {
    int code = 0;
    // A zero time-out only polls. A QEMU that ends at once, say over an unknown machine name, is
    // thus reported with its log instead of after the ten seconds. The id is dropped because the
    // system may give it to another process, which Stop must not end.
    if (WaitProcess(ProcessId, 0, &code)) {
      ProcessId = -1;
      std::vector<uint8_t> log = ReadFileBytes(LogPath);
      *Error = "qemu-system-arm ended at start: " + std::string(log.begin(), log.end());
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *Error = "qemu-system-arm did not open its gdb socket";
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void QemuMachine::Stop()
{
  if (ProcessId > 0) EndProcess(ProcessId, 2000);
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  ProcessId = -1;
}

RspClient::~RspClient()
{
  if (Fd >= 0) close(Fd);
}

bool RspClient::Connect(const std::string& SocketPath)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing NUL: with the 108 bytes Linux has here, 107 characters is
  // the longest that fits.
  if (SocketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
  Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  // When this fails the descriptor stays in Fd, and the destructor closes it.
  return connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RspClient::SendRaw(const std::string& Bytes)
{
  size_t done = 0;
  while (done < Bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE would end the whole test program.
    ssize_t n = send(Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RspClient::ReceivePacket(std::string* Payload, int TimeoutMs)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    // Bytes before the '$' are dropped with the packet, and bytes after it stay in Buffer for the
    // next call. The 3 covers '#' and two checksum digits: in "+$OK#9a" start is 1 and hash is 4,
    // so all 7 bytes must be there before "OK" is handed out.
    size_t start = Buffer.find('$');
    if (start != std::string::npos) {
      size_t hash = Buffer.find('#', start);
      if (hash != std::string::npos && Buffer.size() >= hash + 3) {
        *Payload = Buffer.substr(start + 1, hash - start - 1);
        Buffer.erase(0, hash + 3);
        return true;
      }
    }
    // The remaining time is worked out anew on each round, so a reply that trickles in cannot
    // stretch the time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[8192];
    ssize_t n = recv(Fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    Buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::string RspClient::Transact(const std::string& Payload, bool* Ok, int TimeoutMs)
{
  std::string framed = "$";
  unsigned sum = 0;
  for (char c : Payload) {
    // These characters have a meaning in the framing, so each goes out as '}' and the character
    // XOR 0x20: '#' (0x23) becomes 0x7d 0x03. The checksum counts the escaped bytes as sent, not
    // the original ones.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      framed += '}';
      framed += static_cast<char>(c ^ 0x20);
      sum += '}' + static_cast<unsigned char>(c ^ 0x20);
    } else {
      framed += c;
      sum += static_cast<unsigned char>(c);
    }
  }
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFFu);
  framed += tail;
  std::string reply;
  bool ok = SendRaw(framed) && ReceivePacket(&reply, TimeoutMs);
  if (Ok) *Ok = ok;
  // An empty reply, which a stub gives to a packet it does not support, looks the same as a
  // failure here; only Ok tells them apart.
  return ok ? reply : std::string();
}

bool RspClient::ReadTargetXml()
{
  unsigned offset = 0;
  // Each reply starts with 'm' (more follows) or 'l' (last piece), so the offset grows by the
  // reply's size less that letter. The text is not kept: the result says only whether the end was
  // reached within 64 pieces.
  for (int i = 0; i < 64; i++) {
    char query[64];
    std::snprintf(query, sizeof query, "qXfer:features:read:target.xml:%x,fff", offset);
    std::string reply = Transact(query);
    if (reply.empty()) return false;
    if (reply[0] == 'l') return true;
    if (reply[0] != 'm') return false;
    offset += static_cast<unsigned>(reply.size() - 1);
  }
  return false;
}

namespace {
std::string Hex(const uint8_t* p, uint32_t n)
{
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint32_t i = 0; i < n; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
}  // namespace

bool RspClient::ReadMemory(uint32_t Address, uint32_t Length, std::vector<uint8_t>* Out)
{
  Out->clear();
  while (Length != 0) {
    // Long reads are split so that a reply stays within 2048 hex digits: 0x900 bytes go as 0x400,
    // 0x400 and 0x100.
    uint32_t n = Length < 0x400 ? Length : 0x400;
    char query[48];
    std::snprintf(query, sizeof query, "m%x,%x", Address, n);
    std::string reply = Transact(query);
    // Also catches error replies: "E14" has three characters, while a good reply has an even
    // number. Out keeps the pieces read before a failure.
    if (reply.size() != 2 * n) return false;
    for (uint32_t i = 0; i < n; i++) {
      Out->push_back(static_cast<uint8_t>(std::stoul(reply.substr(2 * i, 2), nullptr, 16)));
    }
    Address += n;
    Length -= n;
  }
  return true;
}

bool RspClient::ReadWord(uint32_t Address, uint32_t* Value)
{
  // The lowest address holds the lowest byte: 78 56 34 12 gives 0x12345678. The top byte is made
  // unsigned before its shift, as 0x80 << 24 does not fit an int.
  std::vector<uint8_t> b;
  if (!ReadMemory(Address, 4, &b)) return false;
  *Value = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool RspClient::WriteMemory(uint32_t Address, const uint8_t* Data, uint32_t Length)
{
  while (Length != 0) {
    uint32_t n = Length < 0x400 ? Length : 0x400;
    char head[48];
    std::snprintf(head, sizeof head, "M%x,%x:", Address, n);
    // Anything but "OK", a time-out included, ends the write; pieces already accepted stay written
    // in the target.
    if (Transact(head + Hex(Data, n)) != "OK") return false;
    Address += n;
    Data += n;
    Length -= n;
  }
  return true;
}

bool RspClient::WriteWord(uint32_t Address, uint32_t Value)
{
  uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return WriteMemory(Address, b, 4);
}

bool RspClient::WriteRegister(unsigned Number, uint32_t Value)
{
  // The value travels in the target's byte order, lowest byte first, and the number in hex:
  // register 16 set to 0x08000101 is "P10=01010008".
  uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  char head[32];
  std::snprintf(head, sizeof head, "P%x=", Number);
  return Transact(head + Hex(b, 4)) == "OK";
}

bool RspClient::ReadRegister(unsigned Number, uint32_t* Value)
{
  char query[32];
  std::snprintf(query, sizeof query, "p%x", Number);
  std::string reply = Transact(query);
  // Eight digits are one 32-bit register, so error replies and registers of another width are
  // refused.
  if (reply.size() != 8) return false;
  uint32_t v = 0;
  // Runs from the last pair to the first, so that the first pair ends up lowest: "01010008" gives
  // 0x08000101.
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint32_t>(std::stoul(reply.substr(2 * i, 2), nullptr, 16));
  *Value = v;
  return true;
}

bool RspClient::Continue()
{
  // The checksum of the single letter 'c' is its own code, 0x63. Transact is not used because it
  // would wait for a reply that comes only at the next stop.
  std::string framed = "$c#63";
  return SendRaw(framed);
}

std::string RspClient::Interrupt(int TimeoutMs)
{
  std::string reply;
  // The byte 0x03 goes out bare, without '$' or checksum. If the VM had already stopped by itself,
  // the reply waiting from that stop is the one returned.
  if (!SendRaw(std::string(1, '\x03')) || !ReceivePacket(&reply, TimeoutMs)) return {};
  return reply;
}

namespace {
// Neither reader checks bounds: the caller must make sure that the bytes from at onwards lie
// inside b.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at)
{
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
}  // namespace

bool ElfFile::Symbol(const std::string& Name, uint32_t* Value) const
{
  // With duplicate names the first in table order wins; Value is left alone when there is none.
  for (const auto& s : Symbols) {
    if (s.first == Name) {
      *Value = s.second;
      return true;
    }
  }
  return false;
}

bool ReadElf32(const std::string& Path, ElfFile* Out)
{
  std::vector<uint8_t> f = ReadFileBytes(Path);
  // 52 bytes is the ELF32 header, and the two 01 bytes mean 32-bit and little-endian. The literal
  // is split because "\x7fE" would be read as one longer hex escape.
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF\x01\x01", 6) != 0) return false;
  *Out = ElfFile{};
  Out->Entry = Get32(f, 24);
  uint32_t phoff = Get32(f, 28), shoff = Get32(f, 32);
  uint16_t phentsize = Get16(f, 42), phnum = Get16(f, 44);
  uint16_t shentsize = Get16(f, 46), shnum = Get16(f, 48);
  for (uint16_t i = 0; i < phnum; i++) {
    size_t h = phoff + size_t(i) * phentsize;
    if (h + 32 > f.size()) return false;
    uint32_t type = Get32(f, h), offset = Get32(f, h + 4), paddr = Get32(f, h + 12);
    uint32_t filesz = Get32(f, h + 16);
    // Type 1 is PT_LOAD. A segment without file bytes, such as zeroed data, only takes up memory
    // and has nothing to load.
    if (type != 1 || filesz == 0) continue;
    if (size_t(offset) + filesz > f.size()) return false;
    Out->Segments.push_back({paddr, std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + filesz)});
  }
  for (uint16_t i = 0; i < shnum; i++) {
    size_t h = shoff + size_t(i) * shentsize;
    if (h + 40 > f.size()) return false;
    if (Get32(f, h + 4) != 2) continue;  // SHT_SYMTAB
    // For a symbol table, link is the index of the section that holds its names, so that section's
    // header is looked up next.
    uint32_t offset = Get32(f, h + 16), size = Get32(f, h + 20), link = Get32(f, h + 24);
    size_t strh = shoff + size_t(link) * shentsize;
    if (strh + 40 > f.size()) return false;
    uint32_t stroff = Get32(f, strh + 16);
    // Each symbol takes 16 bytes, with the name offset first and the value at 4; a cut-off entry
    // at the end is left out.
    for (uint32_t s = 0; s + 16 <= size; s += 16) {
      uint32_t name = Get32(f, offset + s);
      // Name offset 0 means no name, as in the null symbol that opens each table.
      if (name == 0 || stroff + name >= f.size()) continue;
      // Values are kept as stored, so the symbol of a Thumb function has bit 0 set.
      Out->Symbols.emplace_back(reinterpret_cast<const char*>(f.data() + stroff + name), Get32(f, offset + s + 4));
    }
  }
  return true;
}
