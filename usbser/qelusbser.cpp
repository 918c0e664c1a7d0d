// qelusbser: presents one probe's serial function as a serial port. The port is a
// pseudo-terminal, named by the stable link $XDG_RUNTIME_DIR/qel/COM<n>; its line settings
// (termios) become the driver's control requests, and the socket COM<n>.ctl beside the link
// takes the commands a terminal cannot carry (modem lines, break, data bits and parity).
// The daemon serves until it is asked to end (SIGTERM, SIGINT, SIGHUP or any other signal that
// would end it: ProgramStart.h), or until the device leaves the bus; then the link and the
// socket go and the terminal hangs up.
#include "ComLink.h"
#include "LibusbDevice.h"
#include "PortDevice.h"
#include "ProgramStart.h"
#include "PtyEdge.h"
#include "Trace.h"
#include "VirtualUsbDevice.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace usbser;

namespace {

const char *const Usage =
    "Usage: qelusbser (--device SOCKET | --usb VID:PID[:SERIAL]) [--port N] [--log-mask N]\n"
    "Presents a probe's serial function as the port $XDG_RUNTIME_DIR/qel/COM<N> (a pseudo-\n"
    "terminal) until SIGTERM, SIGINT, SIGHUP, SIGQUIT or another signal that would end it,\n"
    "or until the device leaves the bus.\n"
    "  --device SOCKET   the virtual probe's serial function (a .pvser socket)\n"
    "  --usb VID:PID[:SERIAL]  a USB device (hexadecimal ids)\n"
    "  --port N          the port's number (default: the lowest free from 1)\n"
    "  --log-mask N      trace classes of the driver on stderr (default 0)\n"
    "Control socket COM<N>.ctl (one command per message, see README.md): status,\n"
    "dtr|rts|break on|off, line [5-8 N|O|E|M|S 1|1.5|2], chars, waitmask, wait, timeouts,\n"
    "stats [clear], queue, properties, xon, xoff, fifo, handflow, escape, modem,\n"
    "modemcontrol, dtrrts, commstatus, configsize, xoffcounter, reset, purge, immediate, baud.\n";

// A number of an option: decimal or 0x-hexadecimal as the control socket's, or hexadecimal
// digits alone (with or without 0x) where hexadecimal is asked.
bool number(const std::string &text, uint64_t max, uint64_t &out, bool hexadecimal = false)
{
    const bool prefixed = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return parseControlNumber(hexadecimal && !prefixed ? "0x" + text : text, max, out);
}

// One request to the port, waited for with poll: its completion writes an eventfd.
template <typename R>
struct Pending {
    R Request;
    int Done;
    Pending() : Request([this](Irp &) { signal(); }), Done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Pending() { close(Done); }
    void signal()
    {
        const uint64_t one = 1;
        if (write(Done, &one, sizeof one) < 0) {
            // the counter cannot overflow with one completion
        }
    }
};
using PendingRequest = Pending<IoRequest>;
using PendingControl = Pending<ControlRequest>;

class Daemon {
public:
    int run(int argc, char **argv);

private:
    bool parse(int argc, char **argv);
    void wake() { const uint64_t one = 1; (void)!write(stop_, &one, sizeof one); }
    bool stopping() const { return stopFlag_; }
    void toDevice();
    void fromDevice();
    void serveControl();
    void applySettings(bool first);
    void serveClient(int client);
    bool sendReply(int client, const std::string &reply);
    std::string handleCommand(const std::string &text, int client);
    bool waitRequest(Irp &request, int done, bool watchTerminal, int client = -1);
    void serveTerminalStatus(uint8_t flags);
    bool openControlSocket();

    // An application's open and close of the terminal: the port's open (its rings, its
    // threads, DTR and RTS up) and its cleanup and close (DTR and RTS down, the queues
    // purged, the probe told SerialStop), and the terminal flushed, so that nothing of one
    // session reaches the next opener.
    void followOpens();
    void openSession();
    void closeSession();
    void forwardPending(std::vector<uint8_t> &buffer);
    bool writeToDevice(const uint8_t *bytes, size_t count);

    std::string devicePath_;
    bool usb_ = false;
    uint16_t vendorId_ = 0, productId_ = 0;
    std::string serial_;
    std::optional<uint32_t> port_;
    std::string folder_;
    std::unique_ptr<UsbDevice> lower_;
    Pty pty_;
    std::unique_ptr<PortDevice> device_;
    int stop_ = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> gone_{false};
    std::string controlPath_;
    int control_ = -1;
    int watch_ = -1;      // inotify on the terminal: its opens and closes wake the daemon
    // The session: open_ and sessionId_ change on the terminal thread (toDevice) only,
    // under session_; the reader waits on sessionChanged_. master_ is held while the reader
    // writes to the master and while the terminal is flushed; sessionWake_ ends the
    // reader's waits at a close.
    std::mutex session_;
    std::condition_variable sessionChanged_;
    bool open_ = false;
    uint64_t sessionId_ = 0;
    std::mutex master_;
    // The flush notice of the daemon's own flush at a close is still to come (terminal
    // thread only).
    bool ownFlushNotice_ = false;
    int sessionWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int nameLock_ = -1;  // held for the daemon's life: this process owns COM<n>
    // The terminal's settings and the control socket's commands change the port from two
    // threads; one at a time, as an application's control requests come.
    std::mutex settings_;
    TermiosLine applied_;
    LineControl line_;  // data bits and parity as the commands set them
};

bool Daemon::parse(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &v) {
            if (i + 1 >= argc) {
                fprintf(stderr, "qelusbser: %s needs a value\n", a.c_str());
                return false;
            }
            v = argv[++i];
            return true;
        };
        std::string v;
        uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            fputs(Usage, stdout);
            exit(0);
        } else if (a == "--device") {
            if (!value(devicePath_))
                return false;
        } else if (a == "--usb") {
            if (!value(v))
                return false;
            const size_t colon = v.find(':');
            const size_t second = v.find(':', colon + 1);
            uint64_t vid = 0, pid = 0;
            if (colon == std::string::npos || !number(v.substr(0, colon), 0xFFFF, vid, true) ||
                !number(v.substr(colon + 1, second - colon - 1), 0xFFFF, pid, true)) {
                fprintf(stderr, "qelusbser: bad device \"%s\" (VID:PID[:SERIAL])\n", v.c_str());
                return false;
            }
            usb_ = true;
            vendorId_ = uint16_t(vid);
            productId_ = uint16_t(pid);
            serial_ = second == std::string::npos ? "" : v.substr(second + 1);
        } else if (a == "--port") {
            if (!value(v) || !number(v, 9999, n) || n == 0) {
                fprintf(stderr, "qelusbser: bad port number\n");
                return false;
            }
            port_ = uint32_t(n);
        } else if (a == "--log-mask") {
            if (!value(v) || !number(v, 0xFFFFFFFF, n)) {
                fprintf(stderr, "qelusbser: bad log mask\n");
                return false;
            }
            setLogMask(uint32_t(n));
        } else {
            fprintf(stderr, "qelusbser: unknown option \"%s\"\n", a.c_str());
            return false;
        }
    }
    if (devicePath_.empty() == !usb_)
        return fprintf(stderr, "qelusbser: give one of --device and --usb\n"), false;
    return true;
}

// Waits for the request's completion while the daemon runs; a terminal packet saying that
// the application flushed its output, or a settings change, is served meanwhile. On stop,
// or when the control client that asked hangs up, the request is cancelled and waited for.
// True when it completed by itself.
bool Daemon::waitRequest(Irp &request, int done, bool watchTerminal, int client)
{
    for (;;) {
        pollfd fds[4] = {{done, POLLIN, 0}, {stop_, POLLIN, 0}, {client, POLLRDHUP, 0}, {watch_, POLLIN, 0}};
        if (watchTerminal)
            fds[2] = {pty_.Master, POLLPRI, 0};
        if (poll(fds, watchTerminal ? 4 : client >= 0 ? 3 : 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            return true;
        if (fds[1].revents || stopping())
            break;
        if (!watchTerminal && client >= 0 && fds[2].revents)
            break;
        if (watchTerminal && (fds[3].revents & POLLIN)) {
            char events[4096];
            while (read(watch_, events, sizeof events) > 0) {
            }
            if (!pty_.openedByOthers())
                return false;  // the application closed: the request is left to the port's cleanup
        }
        if (watchTerminal && (fds[2].revents & POLLPRI)) {
            uint8_t flags = 0;
            if (read(pty_.Master, &flags, 1) == 1 && flags != TIOCPKT_DATA)
                serveTerminalStatus(flags);  // a flush of the output ends the pending write too
        }
    }
    request.cancel();
    pollfd end = {done, POLLIN, 0};
    while (poll(&end, 1, -1) < 0 && errno == EINTR) {
    }
    return false;
}

// A status packet of the terminal (packet mode), served by whichever reader of the master
// meets it, so that none is lost: a flush of the application's output or input purges that
// direction of an open port (the flushes of a closed terminal are the daemon's own, and so
// is the first one after a close, which may come once the next application has it open), and a
// settings change reaches the port whether or not an application has it open.
void Daemon::serveTerminalStatus(uint8_t flags)
{
    if (ownFlushNotice_ && (flags & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE))) {
        ownFlushNotice_ = false;
        flags &= uint8_t(~(TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE));
    }
    if ((flags & TIOCPKT_FLUSHWRITE) && open_)
        device_->Port.Purge(0x01 | 0x04);
    if ((flags & TIOCPKT_FLUSHREAD) && open_)
        device_->Port.Purge(0x02 | 0x08);
    if (flags & TIOCPKT_IOCTL)
        applySettings(false);
}

// One write request for bytes of the application; false when the session or the daemon
// ended meanwhile.
bool Daemon::writeToDevice(const uint8_t *bytes, size_t count)
{
    PendingRequest pending;
    pending.Request.Buffer.assign(bytes, bytes + count);
    pending.Request.Length = uint32_t(count);
    device_->Port.Write(pending.Request);
    const bool completed = waitRequest(pending.Request, pending.Done, true);
    if (!completed) {
        // Left to the port's cleanup, which ends it: waited for here, so that the request
        // does not outlive this frame.
        if (!stopping())
            closeSession();
        pollfd end = {pending.Done, POLLIN, 0};
        while (poll(&end, 1, -1) < 0 && errno == EINTR) {
        }
        return false;
    }
    if (pending.Request.information < pending.Request.Length && !stopping())
        fprintf(stderr, "qelusbser: COM%u: %u of %u bytes not taken (0x%X)\n", device_->Port.PortNumber(),
                unsigned(pending.Request.Length - pending.Request.information), pending.Request.Length,
                pending.Request.status());
    return true;
}

// What the application wrote before its close still goes out, as a write it saw succeed.
void Daemon::forwardPending(std::vector<uint8_t> &buffer)
{
    for (;;) {
        const ssize_t n = read(pty_.Master, buffer.data(), buffer.size());
        if (n <= 0)
            return;
        if (buffer[0] != TIOCPKT_DATA) {
            serveTerminalStatus(buffer[0]);  // such as the settings stty -F set before its close
            continue;
        }
        if (n == 1)
            continue;
        PendingRequest pending;
        pending.Request.Buffer.assign(buffer.begin() + 1, buffer.begin() + n);
        pending.Request.Length = uint32_t(n - 1);
        device_->Port.Write(pending.Request);
        if (!waitRequest(pending.Request, pending.Done, false))
            return;
    }
}

// An open or close of the terminal happened (inotify, whose events of one kind may come
// merged): whether another process has it open now decides.
void Daemon::followOpens()
{
    char events[4096];
    while (read(watch_, events, sizeof events) > 0) {
    }
    const bool others = pty_.openedByOthers();
    if (others && !open_) {
        openSession();
    } else if (!others && open_) {
        std::vector<uint8_t> buffer(4097);
        forwardPending(buffer);
        closeSession();
    }
}

void Daemon::openSession()
{
    // Exclusive while the application has it: a further open is refused (EBUSY) as the
    // port's second open is. The mode can only be set once the first open was made, so
    // two opens in the same moment may both pass, and the kernel lets CAP_SYS_ADMIN by.
    pty_.setExclusive(true);
    SerialPort &port = device_->Port;
    port.Create();
    port.SetTimeouts({MaxUlong, MaxUlong, 100, 0, 0});
    applySettings(true);
    port.SetDtr(true);  // an open raises DTR and RTS, as a serial port's open on Linux does
    port.SetRts(true);
    std::lock_guard lock(session_);
    open_ = true;
    ++sessionId_;
    sessionChanged_.notify_all();
}

void Daemon::closeSession()
{
    {
        std::lock_guard lock(session_);
        if (!open_)
            return;
        open_ = false;
        ++sessionId_;
    }
    const uint64_t one = 1;
    (void)!write(sessionWake_, &one, sizeof one);
    SerialPort &port = device_->Port;
    // Bytes still in the transmit ring go out first (two seconds at most): the application
    // saw its writes succeed. Then the cleanup ends the requests, and the close drops DTR
    // and RTS, purges both directions and sends SerialStop.
    for (int i = 0; i < 200 && port.GetCommStatus().AmountInOutQueue > 0 && !stopping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port.Cleanup();
    port.Close();
    {
        // What the probe sent that the application did not read goes with it. The flush shows
        // on the master as a flush notice (packet mode), read later by whichever reader meets
        // it, perhaps once the next application has opened the port: it is this close's own
        // and purges nothing of the next session.
        std::lock_guard lock(master_);
        pty_.flush();
        ownFlushNotice_ = true;
    }
    pty_.setExclusive(false);
}

void Daemon::toDevice()
{
    std::vector<uint8_t> buffer(4097);
    while (!stopping()) {
        pollfd fds[3] = {{pty_.Master, POLLIN | POLLPRI, 0}, {stop_, POLLIN, 0}, {watch_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents || stopping())
            break;
        if (fds[2].revents & POLLIN) {
            followOpens();
            continue;
        }
        const ssize_t n = read(pty_.Master, buffer.data(), buffer.size());
        if (n <= 0)
            continue;
        // The open's event may come before the opener's descriptor can be seen in /proc, and
        // then no later event tells: what an application sends while the port is closed is
        // the sign that it is there.
        if (!open_ && pty_.openedByOthers())
            openSession();
        if (buffer[0] != TIOCPKT_DATA) {
            serveTerminalStatus(buffer[0]);
            continue;
        }
        if (n == 1 || !open_)
            continue;
        writeToDevice(buffer.data() + 1, size_t(n - 1));
    }
}

// Reads from the port while a session is open and hands the bytes to the terminal; what
// a close overtakes is dropped.
void Daemon::fromDevice()
{
    for (;;) {
        uint64_t session;
        {
            std::unique_lock lock(session_);
            sessionChanged_.wait(lock, [this] { return open_ || stopping(); });
            if (stopping())
                return;
            session = sessionId_;
        }
        // The wake of an earlier session's close is spent: a close of this one writes it
        // again, after it has made current() false.
        uint64_t spent;
        (void)!read(sessionWake_, &spent, sizeof spent);
        auto current = [&] {
            std::lock_guard lock(session_);
            return open_ && sessionId_ == session && !stopping();
        };
        PendingRequest pending;
        pending.Request.Length = 4096;
        pending.Request.Buffer.resize(4096);
        device_->Port.Read(pending.Request);
        waitRequest(pending.Request, pending.Done, false);
        size_t offset = 0;
        const size_t count = size_t(pending.Request.information);
        std::lock_guard masterLock(master_);
        while (offset < count && current()) {
            const ssize_t n = write(pty_.Master, pending.Request.Buffer.data() + offset, count - offset);
            if (n > 0) {
                offset += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            pollfd fds[3] = {{pty_.Master, POLLOUT, 0}, {stop_, POLLIN, 0}, {sessionWake_, POLLIN, 0}};
            poll(fds, 3, -1);
        }
    }
}

void Daemon::applySettings(bool first)
{
    std::lock_guard lock(settings_);
    struct termios2 settings {};
    if (!pty_.readSettings(settings))
        return;
    const TermiosLine line = termiosLine(settings);
    SerialPort &port = device_->Port;
    if (first || line.Rate != applied_.Rate) {
        if (line.Rate == 0) {
            if (open_)
                port.SetDtr(false);  // rate 0: hang up
        } else {
            if (!first && applied_.Rate == 0 && open_)
                port.SetDtr(true);
            const NtStatus status = port.SetBaudRate(line.Rate);
            if (status != StatusSuccess)
                fprintf(stderr, "qelusbser: COM%u: baud rate %u refused (0x%X)\n", port.PortNumber(), line.Rate,
                        status);
        }
    }
    if (first || line.TwoStopBits != applied_.TwoStopBits) {
        line_ = withStopBits(line_, line.TwoStopBits);
        port.SetLineControl(line_);
    }
    if (first || line.RtsCts != applied_.RtsCts) {
        SerialHandFlow flow = port.GetHandFlow();
        flow.ControlHandShake = line.RtsCts ? 0x01 | 0x08 : 0x01;
        flow.FlowReplace = line.RtsCts ? 0x80 : 0x40;
        port.SetHandFlow(flow);
    }
    applied_ = line;
}

// A command becomes one request on the port's request path, as an application's would;
// one that waits (a wait on the mask, an immediate character) is waited for here and
// cancelled when the client hangs up or the daemon stops.
std::string Daemon::handleCommand(const std::string &text, int client)
{
    ControlCommand command;
    std::string error;
    if (!parseControlCommand(text, command, &error))
        return "error " + error;
    SerialPort &port = device_->Port;
    if (command.Status) {
        std::lock_guard lock(settings_);
        static const char parity[] = "NOEMS";
        const LineControl l = port.GetLineControl();
        const uint32_t modem = port.GetModemControl();
        char reply[256];
        snprintf(reply, sizeof reply, "baud %u line %u%c%s dtr %u rts %u cts %u dsr %u lost %llu", port.GetBaudRate(),
                 l.WordLength, parity[l.Parity % 5], l.StopBits == 0 ? "1" : l.StopBits == 1 ? "1.5" : "2",
                 modem & 1, (modem >> 1) & 1, (modem >> 4) & 1, (modem >> 5) & 1,
                 static_cast<unsigned long long>(port.LostTransmitBytes()));
        return reply;
    }
    // Only the write thread of an open port sends an immediate character: with no
    // application on the port it would wait for ever, and is refused at once instead.
    if (command.Code == Ioctl::ImmediateChar) {
        std::lock_guard lock(session_);
        if (!open_)
            return "error no application has the port open";
    }
    PendingControl pending;
    ControlRequest &request = pending.Request;
    request.Code = command.Code;
    request.Buffer = command.Input;
    request.InputLength = uint32_t(command.Input.size());
    request.OutputLength = command.OutputLength;
    NtStatus status;
    {
        std::lock_guard lock(settings_);
        status = port.IrpMjDeviceControl(request);
        if (status == StatusSuccess && command.SetsLine)
            line_ = command.Line;
    }
    if (status == StatusPending)
        waitRequest(request, pending.Done, false, client);
    return controlReply(command, request.status(), request.Buffer, request.information);
}

bool Daemon::openControlSocket()
{
    controlPath_ = folder_ + "/" + ComLinkName(device_->Port.PortNumber()) + ".ctl";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (controlPath_.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
    control_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct stat st {};
    if (lstat(controlPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(controlPath_.c_str());  // left by an ended daemon of this port number
    const mode_t old = umask(0177);
    const bool bound = bind(control_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(control_, 4) != 0) {
        close(control_);
        control_ = -1;
        return false;
    }
    return true;
}

// Sends one reply: a client that does not take it within ReplyMs, or a stop meanwhile, ends
// its session, so that no client holds the daemon.
bool Daemon::sendReply(int client, const std::string &reply)
{
    constexpr int ReplyMs = 2000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyMs);
    for (;;) {
        if (stopping())
            return false;
        if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fds[2] = {{client, POLLOUT, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR)
            return false;
    }
}

// One message is one command. A longer message than the socket takes is refused whole; an
// empty one is answered as a command without words; the session ends when the client hangs
// up, stays idle, does not take its reply, or the daemon stops.
void Daemon::serveClient(int client)
{
    char buffer[kControlMessageMax + 1];
    for (;;) {
        pollfd c[2] = {{client, POLLIN | POLLRDHUP, 0}, {stop_, POLLIN, 0}};
        if (poll(c, 2, 5000) <= 0 || c[1].revents || stopping())
            break;
        const ssize_t n = recv(client, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        if (n == 0) {
            // An empty message, or the end: the end is a hang-up with nothing left to read.
            pollfd hang{client, POLLRDHUP, 0};
            int queued = 0;
            if (poll(&hang, 1, 0) > 0 && (hang.revents & (POLLRDHUP | POLLHUP)) && ioctl(client, FIONREAD, &queued) == 0 &&
                queued == 0)
                break;
        }
        const std::string reply = size_t(n) > kControlMessageMax
                                      ? "error message over " + std::to_string(kControlMessageMax) + " bytes"
                                      : handleCommand(std::string(buffer, size_t(n)), client);
        if (!sendReply(client, reply))
            break;
    }
    shutdown(client, SHUT_RDWR);
    close(client);
}

// Each client in its own thread, a few at a time, so that one waiting for an event does
// not keep the others out.
void Daemon::serveControl()
{
    constexpr size_t MaxClients = 8;
    struct Client {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<Client> clients;
    auto reap = [&](bool all) {
        for (auto it = clients.begin(); it != clients.end();) {
            if (all || *it->Done) {
                it->Thread.join();
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (!stopping()) {
        pollfd fds[2] = {{control_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        reap(false);
        if (fds[1].revents || stopping())
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            close(client);
            continue;
        }
        if (clients.size() >= MaxClients) {
            reap(false);
            if (clients.size() >= MaxClients) {
                const char busy[] = "busy";  // a fresh socket: the reply fits at once
                (void)!send(client, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                close(client);
                continue;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        clients.push_back({std::thread([this, client, done] {
                               serveClient(client);
                               *done = true;
                           }),
                           done});
    }
    reap(true);
}

int Daemon::run(int argc, char **argv)
{
    if (!parse(argc, argv)) {
        fputs(Usage, stderr);
        return 2;
    }
    std::string error;
    folder_ = ComLinkFolder(&error);
    if (folder_.empty()) {
        fprintf(stderr, "qelusbser: %s\n", error.c_str());
        return 1;
    }
    if (usb_)
        lower_ = openLibusbDevice(vendorId_, productId_, serial_, &error);
    else
        lower_ = VirtualUsbDevice::open(devicePath_, &error);
    if (!lower_ || !pty_.open(&error)) {
        fprintf(stderr, "qelusbser: %s\n", error.c_str());
        return 1;
    }
    // The name first: nothing of a port number (its link, its control socket) is touched
    // before this process holds that number's lock, so a second daemon for a taken port
    // leaves the running one's names alone.
    if (!port_) {
        // The lowest number whose name is free.
        struct stat st {};
        for (uint32_t n = 1; n <= 9999 && !port_; ++n) {
            if (lstat((folder_ + "/" + ComLinkName(n)).c_str(), &st) == 0)
                continue;
            nameLock_ = LockComName(folder_, n);
            if (nameLock_ >= 0)
                port_ = n;
        }
        if (!port_) {
            fprintf(stderr, "qelusbser: no free port number\n");
            return 1;
        }
    } else {
        nameLock_ = LockComName(folder_, *port_);
        if (nameLock_ < 0) {
            fprintf(stderr, "qelusbser: COM%u: the name is taken by another port\n", *port_);
            return 1;
        }
    }
    PortDevice::Setup setup;
    setup.Lower = lower_.get();
    setup.GetPortNumber = [this](uint32_t &n) { n = *port_; return StatusSuccess; };
    setup.LinkFolder = folder_;
    setup.Terminal = pty_.Path;
    if (PortDevice::AddDevice(setup, device_) != StatusSuccess)
        return 1;
    device_->Framework.RegisterInterface("comport", [this](bool on) {
        if (!on && control_ >= 0) {
            unlink(controlPath_.c_str());
            return StatusSuccess;
        }
        // The socket belongs to the port whose link this daemon made.
        if (!on || device_->LinkPath().empty())
            return StatusSuccess;
        return !openControlSocket() ? StatusUnsuccessful : StatusSuccess;
    });
    lower_->onGone([this] {
        gone_ = true;
        stopFlag_ = true;
        wake();
    });
    const NtStatus started = device_->Framework.Start();
    if (started != StatusSuccess || device_->LinkPath().empty()) {
        fprintf(stderr, "qelusbser: COM%u: %s\n", *port_,
                started != StatusSuccess ? "the device did not start" : "the name is taken by another port");
        device_->Framework.Remove();
        return 1;
    }
    // The port stays closed until an application opens the terminal.
    watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_ < 0 || inotify_add_watch(watch_, pty_.Path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        fprintf(stderr, "qelusbser: %s: %s\n", pty_.Path.c_str(), strerror(errno));
        device_->Framework.Remove();
        return 1;
    }
    printf("%s %s %s\n", ComLinkName(*port_).c_str(), device_->LinkPath().c_str(), pty_.Path.c_str());
    fflush(stdout);

    // The end requests come to this thread alone (the others hold them): one stops the
    // daemon, which then takes its names away in order.
    std::thread signals([this] {
        PlatformHoldEndRequests(false);
        pollfd fds[2] = {{PlatformEndRequests(), POLLIN, 0}, {stop_, POLLIN, 0}};
        while (!stopping()) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if (PlatformTakeEndRequest()) {
                stopFlag_ = true;
                wake();
            }
        }
    });
    std::thread reader([this] { fromDevice(); });
    std::thread control([this] { if (control_ >= 0) serveControl(); });
    toDevice();
    {
        std::lock_guard lock(session_);
        sessionChanged_.notify_all();  // stopping: the reader waits no more
    }
    const uint64_t one = 1;
    (void)!write(sessionWake_, &one, sizeof one);
    reader.join();
    control.join();

    if (gone_) {
        // Surprise removal: the names go first and the terminal hangs up, so that an
        // application sees the error at once; then the port's requests end.
        device_->Framework.SurpriseRemoval();
        pty_.close();
        fprintf(stderr, "qelusbser: COM%u: the device left the bus\n", *port_);
    }
    if (open_) {
        device_->Port.Cleanup();
        device_->Port.Close();
    }
    device_->Framework.Remove();
    pty_.close();
    if (control_ >= 0)
        close(control_);
    stopFlag_ = true;
    wake();
    signals.join();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    PlatformProgramStart();
    // End requests are read in order from here on; they wait until the port is served.
    PlatformEndRequests();
    PlatformHoldEndRequests(true);
    Daemon daemon;
    return daemon.run(argc, argv);
}
