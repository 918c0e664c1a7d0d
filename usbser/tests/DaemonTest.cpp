// The daemon qelusbser as a program, on the virtual probe's serial function in this
// process: stty (an outside program) on its terminal sets the probe's line, the control
// socket sets what a terminal cannot carry, bytes go round a loopback, a flush ends a
// waiting write, an unplug hangs the terminal up, and a port keeps to its own name.
#include "SerialFixture.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

extern char **environ;

namespace usbser {
namespace {

using namespace usbser::testing;
using pvsim::serial::SerialFunctionState;

// Runs a program with an argument vector; returns its exit status (-1 when it could not run).
// errorsToOutput: the standard error goes into the same pipe as the output.
int run(std::vector<std::string> args, const std::vector<std::string> &env = {}, int *stdoutFd = nullptr,
        pid_t *started = nullptr, int stdinFd = -1, const std::string &stderrPath = {}, bool errorsToOutput = false)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(env);
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool overridden = false;
        for (const std::string &o : env)
            overridden = overridden || entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!overridden)
            envStrings.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out[2] = {-1, -1};
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stdoutFd) {
        if (pipe2(out, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (errorsToOutput)
            posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    }
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutFd) {
        close(out[1]);
        *stdoutFd = out[0];
    }
    if (error != 0)
        return -1;
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// stty on a terminal the test holds open (its standard input): no second open.
int sttyOn(int fd, const std::string &setting)
{
    return run({"stty", setting}, {}, nullptr, nullptr, fd);
}

// Opens path in a child without CAP_SYS_ADMIN (which the kernel lets past a terminal's
// exclusive mode): 0 opened, 1 refused as busy, 2 refused otherwise.
int openWithoutAdmin(const std::string &path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
            syscall(SYS_capset, &header, data);
        }
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the process to end, a minute at most (a hang, not a time goal); its exit
// status, or -1 while it runs.
int waitExit(pid_t pid, int timeoutMs = 60000)
{
    const int ended = int(syscall(SYS_pidfd_open, pid, 0));
    if (ended >= 0) {
        pollfd p{ended, POLLIN, 0};
        poll(&p, 1, timeoutMs);
        close(ended);
    }
    int status = 0;
    if (waitpid(pid, &status, ended >= 0 ? WNOHANG : 0) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return -1;
}

// The number the kernel shows in /proc for a thread blocked in read().
bool blockedInRead(pid_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    return in >> number && number == std::to_string(SYS_read);
}

// One daemon; ended by its pid (SIGTERM, then SIGKILL) when the test has not ended it.
struct Daemon {
    pid_t Pid = 0;
    int Out = -1;
    std::string Com, Link, Terminal;
    int Exit = -1;
    bool ErrorsToOut = false;  // its messages come on Out after the first line (readLine)

    bool start(const std::string &runtime, const std::string &device, const std::vector<std::string> &extra = {},
               const std::string &stderrPath = {})
    {
        std::vector<std::string> args = {QELUSBSER_PATH, "--device", device};
        args.insert(args.end(), extra.begin(), extra.end());
        if (run(args, {"XDG_RUNTIME_DIR=" + runtime}, &Out, &Pid, -1, stderrPath, ErrorsToOut) != 0)
            return false;
        std::istringstream in(readLine());
        in >> Com >> Link >> Terminal;
        return !Terminal.empty();
    }
    // The next line the daemon writes; empty when it ends first, or after a minute.
    std::string readLine()
    {
        std::string line;
        char c;
        pollfd p{Out, POLLIN, 0};
        while (poll(&p, 1, 60000) > 0 && read(Out, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    int stop(int signal = SIGTERM)
    {
        if (Pid > 0 && Exit < 0) {
            kill(Pid, signal);
            Exit = waitExit(Pid);
            if (Exit < 0) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
            }
        }
        return Exit;
    }
    ~Daemon()
    {
        stop();
        if (Out >= 0)
            close(Out);
    }
};

std::string command(const std::string &socketPath, const std::string &text)
{
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    std::string reply;
    // A daemon with every slot taken answers "busy" and closes at once, perhaps before the
    // message went: its answer is read all the same.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            reply.assign(buffer, size_t(n));
    }
    close(fd);
    return reply;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A client of the control socket that keeps its session over several messages.
struct Session {
    int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    explicit Session(const std::string &socketPath)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
        if (connect(Fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(Fd);
            Fd = -1;
        }
    }
    ~Session()
    {
        if (Fd >= 0)
            close(Fd);
    }
    // The next message from the daemon; "(closed)" when the session ended without one.
    std::string receive()
    {
        char buffer[512];
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            return "(no reply)";
        const ssize_t n = recv(Fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "(closed)";
    }
    std::string ask(const std::string &text)
    {
        if (send(Fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            return "(not sent)";
        return receive();
    }
};

class DaemonOnProbe : public ::testing::Test {
protected:
    void startWith(bool loopback)
    {
        function = startFunction(probes.Path, loopback);
        ASSERT_TRUE(function);
        ASSERT_TRUE(daemon.start(runtime.Path, function->SocketPath()));
        ASSERT_EQ(daemon.Link, runtime.Path + "/qel/" + daemon.Com);
    }
    template <typename T, typename F>
    bool probeReaches(F get, T want, int timeoutMs = 60000)
    {
        return function->WaitUntil([&](SerialFunctionState &s) { return get(s) == want; }, timeoutMs);
    }
    static uint32_t baud(SerialFunctionState &s) { return s.Line.Baud; }
    // A daemon whose line runs at the rate stty set, and the terminal opened.
    int openAtRate(bool loopback, const std::string &rate, uint32_t runs)
    {
        startWith(loopback);
        EXPECT_EQ(run({"stty", "-F", daemon.Link, rate}), 0);
        EXPECT_TRUE(probeReaches(baud, runs));
        return open(daemon.Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }

    TempFolder probes, runtime;
    std::unique_ptr<pvsim::serial::SerialFunction> function;
    Daemon daemon;
};

TEST_F(DaemonOnProbe, SttyAndTheControlSocketSetTheProbesLine)
{
    daemon.ErrorsToOut = true;
    startWith(false);
    const std::string &link = daemon.Link;
    // Standard rates through stty; the probe runs at what its dividers give.
    const std::vector<std::pair<std::string, uint32_t>> rates = {
        {"115200", 115384}, {"921600", 923076}, {"3000000", 3000000}, {"9600", 9600}};
    for (const auto &[asked, runs] : rates) {
        ASSERT_EQ(run({"stty", "-F", link, asked}), 0) << asked;
        EXPECT_TRUE(probeReaches(baud, runs)) << asked;
    }
    ASSERT_EQ(run({"stty", "-F", link, "cstopb"}), 0);
    EXPECT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Line.HalfStopBits; }, uint8_t(4)));
    ASSERT_EQ(run({"stty", "-F", link, "-cstopb"}), 0);
    EXPECT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Line.HalfStopBits; }, uint8_t(2)));

    // A rate no Bxxx constant names, through termios2.
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto setRate = [&](uint32_t rate) {
        struct termios2 t {};
        ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
        t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD)) | BOTHER;
        t.c_ispeed = t.c_ospeed = rate;
        ASSERT_EQ(ioctl(fd, TCSETS2, &t), 0);
    };
    setRate(250000);
    EXPECT_TRUE(probeReaches(baud, 250000u));
    // Rate 1 is refused, as the daemon says once it has served it: the probe keeps its rate,
    // and the port goes on.
    setRate(1);
    EXPECT_EQ(daemon.readLine(), "qelusbser: " + daemon.Com + ": baud rate 1 refused (0xC000000D)");
    EXPECT_EQ(function->With(baud), 250000u);
    // Rate 0 hangs up (DTR off); a rate again raises DTR.
    setRate(0);
    EXPECT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Dtr; }, false));
    ASSERT_EQ(sttyOn(fd, "57600"), 0);
    EXPECT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Dtr; }, true));

    // Data bits and parity (a pseudo-terminal always says 8, none), break and modem lines
    // through the control socket; stop bits set later by stty keep them.
    const std::string control = link + ".ctl";
    EXPECT_EQ(command(control, "line 7 O 1"), "ok");
    EXPECT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Line.DataBits; }, uint8_t(7)));
    EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.Line.Parity; }), 'O');
    ASSERT_EQ(sttyOn(fd, "cstopb"), 0);
    EXPECT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Line.HalfStopBits; }, uint8_t(4)));
    EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.Line.DataBits; }), 7);
    EXPECT_EQ(command(control, "break on"), "ok");
    EXPECT_TRUE(function->With([](SerialFunctionState &s) { return s.Line.Break; }));
    EXPECT_EQ(command(control, "rts off"), "ok");
    EXPECT_FALSE(function->With([](SerialFunctionState &s) { return s.Rts; }));
    EXPECT_EQ(command(control, "status").rfind("baud 57600 line 7O2 dtr 1 rts 0 cts 1 dsr 1", 0), 0u);
    EXPECT_EQ(command(control, "line 9 X 3").rfind("error", 0), 0u);
    EXPECT_EQ(command(control, "rm -rf /").rfind("error", 0), 0u);
    close(fd);
}

TEST_F(DaemonOnProbe, TheControlSocketReachesTheRequestsATerminalCannotCarry)
{
    startWith(true);
    const std::string control = daemon.Link + ".ctl";
    // The commands act on the port an application has open (DTR and RTS up).
    const int fd = open(daemon.Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Rts; }, true));
    const std::vector<std::pair<std::string, std::string>> table = {
        {"chars 0 0 0 0x7E 0x11 0x13", "ok"},
        {"chars", "ok chars 0x0 0x0 0x0 0x7E 0x11 0x13"},
        {"escape 0x11", "error status 0xC000000D"},  // the XON character
        {"escape 0x1B", "ok"},
        {"chars 0 0 0 0 0x1B 0x13", "error status 0xC000000D"},  // XON equal to the escape character
        {"timeouts", "ok timeouts 4294967295 4294967295 100 0 0"},
        {"queue 8192 16384", "ok"},
        {"properties", "ok properties maxbaud 0x10000000 subtype 1 capabilities 0xFF params 0x7F baud 0x1007FFFF "
                       "data 0xF stopparity 0x1F07 txqueue 16384 rxqueue 8192"},
        {"handflow", "ok handflow 0x1 0x40 4096 1024"},
        {"handflow 0x4 0x40 10 10", "error status 0xC000000D"},
        {"xon", "ok"},
        {"xoff", "ok"},
        {"fifo 0xC7", "ok"},
        {"stats clear", "ok"},
        {"stats", "ok stats received 0 transmitted 0"},
        {"waitmask 0x2000", "error status 0xC000000D"},
        {"waitmask 0x1", "ok"},
        {"waitmask", "ok waitmask 0x1"},
        {"modem", "ok modem 0x30"},
        {"modemcontrol", "ok modemcontrol 0x33"},
        {"dtrrts", "ok dtrrts 0x0"},
        {"configsize", "ok configsize 0"},
        {"xoffcounter", "error status 0xC0000010"},
        {"line", "ok line 8N1"},
        {"baud", "ok baud 9600"},
        {"purge 0", "error status 0xC000000D"},
        {"purge 0x0C", "ok"},
        {"chars 1 2", "error usage: chars [EOF ERROR BREAK EVENT XON XOFF]"},
        {"chars 1 2 3 4 5 256", "error usage: chars [EOF ERROR BREAK EVENT XON XOFF]"},
        {"queue -1 5", "error usage: queue INSIZE OUTSIZE"},
        {"waitmask 0x100000000", "error usage: waitmask [MASK]"},
        {"stats reset", "error unknown command \"stats reset\""},
    };
    for (const auto &[text, reply] : table)
        EXPECT_EQ(command(control, text), reply) << text;
    function->With([](SerialFunctionState &s) { s.VendorLog.clear(); return 0; });
    EXPECT_EQ(command(control, "reset"), "ok");
    EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.VendorLog; }),
              (std::vector<std::pair<uint8_t, uint16_t>>{{0, 0}}));

    // A wait on the mask ends when the write has left the transmit ring (the mask set anew
    // forgets the events before it, such as the purge's).
    EXPECT_EQ(command(control, "waitmask 0x4"), "ok");
    std::string waited;
    std::thread waiter([&] { waited = command(control, "wait"); });
    ASSERT_EQ(write(fd, "hi", 2), 2);
    waiter.join();
    EXPECT_EQ(waited, "ok events 0x4");
    auto readBack = [&](size_t count) {
        std::string got;
        char buffer[64];
        pollfd p{fd, POLLIN, 0};
        while (got.size() < count && poll(&p, 1, 60000) > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, size_t(n));
        }
        return got;
    };
    EXPECT_EQ(readBack(2), "hi");
    EXPECT_EQ(command(control, "stats"), "ok stats received 2 transmitted 2");
    // An immediate character goes out ahead of the ring and comes back round the loop.
    EXPECT_EQ(command(control, "immediate 0x41"), "ok");
    EXPECT_EQ(readBack(1), "A");
    EXPECT_EQ(command(control, "commstatus"), "ok commstatus errors 0x0 hold 0x0 in 0 out 0");
    close(fd);

    // A client that gives up its wait cancels it; one still waiting when the daemon stops
    // does not keep it from ending.
    EXPECT_EQ(command(control, "waitmask 0x10"), "ok");
    const int quitter = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, control.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(quitter, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(send(quitter, "wait", 4, 0), 4);
    close(quitter);
    EXPECT_EQ(command(control, "waitmask"), "ok waitmask 0x10");
    std::string lastWait;
    std::thread last([&] { lastWait = command(control, "wait"); });
    EXPECT_EQ(daemon.stop(), 0);
    last.join();
    EXPECT_NE(lastWait, "ok events 0x10");
}

// What a client sends is read as the README says, whole or not at all, on one session:
// numbers decimal or 0x-hexadecimal (a leading zero is no octal), a message over 255 bytes
// refused whole (not cut and the rest obeyed), an empty message answered without ending
// the session.
TEST_F(DaemonOnProbe, TheControlSocketReadsEachMessageWholeAndItsNumbersAsWritten)
{
    startWith(false);
    Session session(daemon.Link + ".ctl");
    ASSERT_GE(session.Fd, 0);
    std::string tooLong = "timeouts 1 2 3 4";
    tooLong += std::string(255 - tooLong.size() - 2, ' ') + "1234";  // cut at 255: "... 12"
    const std::vector<std::pair<std::string, std::string>> table = {
        {"timeouts 0 0 0100 0 0", "ok"},
        {"timeouts", "ok timeouts 0 0 100 0 0"},
        {"timeouts 0 0 0x0100 0 0X1f", "ok"},
        {"timeouts", "ok timeouts 0 0 256 0 31"},
        {"queue 08 08", "ok"},
        {"chars 0 0 0 09 0x11 0x13", "ok"},
        {"chars", "ok chars 0x0 0x0 0x0 0x9 0x11 0x13"},
        {tooLong, "error message over 255 bytes"},
        {"timeouts", "ok timeouts 0 0 256 0 31"},
        {"", "error empty command"},
        {"   ", "error empty command"},
        {"timeouts 0 0 0x 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 0 0 0x0x1 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 0 0 0x-1 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 0 0 +1 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 0 0 1e3 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 0 0 4294967296 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 0 0 0x100000000 0 0", "error usage: timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
        {"timeouts 4294967295 0xFFFFFFFF 7 0 0", "ok"},
        {"timeouts", "ok timeouts 4294967295 4294967295 7 0 0"},
    };
    for (const auto &[text, reply] : table)
        EXPECT_EQ(session.ask(text), reply) << "\"" << text << "\"";
}

// No client holds the daemon: one that sends and never reads its replies loses its session
// once a reply cannot go, and does not keep the daemon from stopping; clients past the limit
// hear "busy"; on SIGTERM every session ends, the daemon ends, and its names go.
TEST_F(DaemonOnProbe, NoControlClientHoldsTheDaemon)
{
    startWith(false);
    const std::string control = daemon.Link + ".ctl";
    // Eight clients hold every slot (each served once, then idle).
    std::vector<std::unique_ptr<Session>> holders;
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<Session>(control));
        ASSERT_EQ(holders.back()->ask("baud"), "ok baud 9600") << i;
    }
    {
        Session ninth(control);
        ASSERT_GE(ninth.Fd, 0);
        EXPECT_EQ(ninth.receive(), "busy");
    }
    holders.clear();
    // Their slots come free as their sessions end. Until then a client is turned away: it
    // hears "busy", or nothing when the daemon closed it with the client's message unread
    // (the socket then reports a reset, not the answer in front of it).
    std::string reply = "busy";
    for (int i = 0; i < 100000 && (reply == "busy" || reply.empty()); ++i)
        reply = command(control, "baud");
    ASSERT_EQ(reply, "ok baud 9600");

    // A client that sends and never reads: the daemon's replies pile up until one cannot
    // go. It sends until the daemon has ended its session (true), or until its sends would
    // block for long, the daemon no longer reading (false).
    Session deaf(control);
    ASSERT_GE(deaf.Fd, 0);
    auto flood = [&] {
        for (;;) {
            if (send(deaf.Fd, "status", 6, MSG_NOSIGNAL | MSG_DONTWAIT) == 6)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return true;
            pollfd p{deaf.Fd, POLLOUT, 0};
            if (poll(&p, 1, 60000) == 0)
                return false;
        }
    };
    EXPECT_TRUE(flood()) << "the daemon ends the session of a client that does not read";
    EXPECT_EQ(command(control, "baud"), "ok baud 9600");
    // SIGTERM while that client is still connected and another waits on the mask.
    EXPECT_EQ(command(control, "waitmask 0x10"), "ok");
    Session waiter(control);
    ASSERT_EQ(send(waiter.Fd, "wait", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(daemon.stop(), 0) << "the daemon ends on SIGTERM";
    EXPECT_FALSE(exists(daemon.Link));
    EXPECT_FALSE(exists(control));
    const std::string last = waiter.receive();
    EXPECT_TRUE(last == "(closed)" || last.rfind("error", 0) == 0) << last;
}

// RTS/CTS set on the terminal before an application opens it, as a user sets a port up
// and then runs a program on it: the open raises RTS by the handshake (a loaded machine
// that reads late holds the line and loses nothing), and a megabyte goes round unchanged.
TEST_F(DaemonOnProbe, LoopbackCarriesAMegabyteUnchanged)
{
    startWith(true);
    ASSERT_EQ(run({"stty", "-F", daemon.Link, "2000000", "crtscts"}), 0);
    ASSERT_TRUE(probeReaches(baud, 2000000u));
    ASSERT_TRUE(probeReaches([](SerialFunctionState &s) { return s.Line.FlowControl; }, uint16_t(0x0100)));
    const int fd = open(daemon.Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string data(1 << 20, '\0');
    std::mt19937 random(26);
    for (char &c : data)
        c = char(random());
    // Neither side blocks: a daemon that stopped taking or giving bytes ends the test with a
    // short count after a minute without progress, not with a hang.
    std::thread writer([&] {
        size_t at = 0;
        pollfd out{fd, POLLOUT, 0};
        while (at < data.size() && poll(&out, 1, 60000) > 0) {
            const ssize_t n = write(fd, data.data() + at, std::min<size_t>(data.size() - at, 8192));
            if (n > 0)
                at += size_t(n);
            else if (errno != EAGAIN && errno != EINTR)
                break;
        }
    });
    std::string got;
    std::vector<char> buffer(65536);
    pollfd in{fd, POLLIN, 0};
    while (got.size() < data.size() && poll(&in, 1, 60000) > 0) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0)
            got.append(buffer.data(), size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    writer.join();
    close(fd);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(function->With([](SerialFunctionState &s) { return s.Overruns; }), 0u);
    const std::string status = command(daemon.Link + ".ctl", "status");
    EXPECT_TRUE(status.ends_with(" lost 0")) << status;
}

TEST_F(DaemonOnProbe, FlushWhileAWriteWaitsEndsItAndThePortGoesOn)
{
    const int fd = openAtRate(false, "300", 300);
    ASSERT_GE(fd, 0);
    const std::string block(6000, 'w');
    std::thread writer([&] { ASSERT_EQ(write(fd, block.data(), block.size()), ssize_t(block.size())); });
    ASSERT_TRUE(function->WaitUntil([](SerialFunctionState &s) { return s.BytesOut > 0; }, 60000));
    writer.join();
    // The transmit ring within a packet of full: the daemon's write waits for room.
    ASSERT_TRUE(waitUntil([&] {
        unsigned out = 0;
        return sscanf(command(daemon.Link + ".ctl", "commstatus").c_str(), "ok commstatus errors %*x hold %*x in %*u out %u",
                      &out) == 1 &&
               out > 4095 - 64;
    }));
    ASSERT_EQ(ioctl(fd, TCFLSH, TCOFLUSH), 0);
    // How much of the block was on the line when the probe's transmit purge came: after it,
    // at most one packet the daemon had already handed over may still go out (how much
    // went before depends on how fast this machine got there at 300 baud, not on the flush).
    size_t atPurge = 0;
    ASSERT_TRUE(function->WaitUntil(
        [&](SerialFunctionState &s) {
            atPurge = s.LineOutput.size();
            return std::find(s.VendorLog.begin(), s.VendorLog.end(), std::make_pair(uint8_t(0), uint16_t(2))) !=
                   s.VendorLog.end();
        },
        60000));
    ASSERT_EQ(sttyOn(fd, "115200"), 0);
    ASSERT_EQ(write(fd, "ping", 4), 4);
    EXPECT_TRUE(function->WaitUntil(
        [](SerialFunctionState &s) { return s.LineOutput.size() >= 4 && s.LineOutput.ends_with("ping"); }, 60000));
    EXPECT_LE(function->With([](SerialFunctionState &s) { return s.LineOutput.size(); }), atPurge + 64 + 4);
    EXPECT_LT(atPurge, block.size() / 2);
    close(fd);
}

// An application's open, cleanup and close of the port, seen on the probe: the port is
// closed until an application opens it; the open raises DTR and RTS and is exclusive; the
// close drops DTR and RTS, purges both directions and sends SerialStop, and what the probe
// sent that the application did not read never reaches the next application.
TEST_F(DaemonOnProbe, AnApplicationsOpenAndCloseDriveThePort)
{
    function = startFunction(probes.Path, false);
    ASSERT_TRUE(function);
    const std::string traces = probes.Path + "/daemon.err";
    ASSERT_TRUE(daemon.start(runtime.Path, function->SocketPath(), {"--log-mask", "0x10"}, traces));
    const std::string control = daemon.Link + ".ctl";
    auto lines = [&](bool dtr, bool rts) {
        return function->WaitUntil([&](SerialFunctionState &s) { return s.Dtr == dtr && s.Rts == rts; }, 60000);
    };
    EXPECT_EQ(command(control, "modemcontrol"), "ok modemcontrol 0x30") << "closed: DTR and RTS down";
    {
        // With no application nothing sends an immediate character: refused at once, and the
        // session answers on.
        Session session(control);
        EXPECT_EQ(session.ask("immediate 65"), "error no application has the port open");
        EXPECT_EQ(session.ask("modemcontrol"), "ok modemcontrol 0x30");
    }

    const int first = open(daemon.Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(lines(true, true));
    EXPECT_EQ(openWithoutAdmin(daemon.Link), 1) << "a second open while the first has the port";

    // Bytes the probe sent that the application leaves unread, then its close.
    function->SendLine("stale");
    std::string received;
    EXPECT_TRUE(waitUntil([&] { return (received = command(control, "stats")).rfind("ok stats received 5 ", 0) == 0; }))
        << received;
    function->With([](SerialFunctionState &s) { s.VendorLog.clear(); return 0; });
    close(first);
    ASSERT_TRUE(lines(false, false));
    const auto sent = [&](uint16_t value) {
        return function->WaitUntil(
            [&](SerialFunctionState &s) {
                return std::find(s.VendorLog.begin(), s.VendorLog.end(), std::make_pair(uint8_t(0), value)) !=
                       s.VendorLog.end();
            },
            60000);
    };
    EXPECT_TRUE(sent(1)) << "receive purged";
    EXPECT_TRUE(sent(2)) << "transmit purged";
    EXPECT_TRUE(sent(0x10)) << "SerialStop";

    // The next application: the port is its own, and only what comes now reaches it.
    const int next = open(daemon.Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(lines(true, true));
    function->SendLine("fresh");
    std::string got;
    char buffer[64];
    pollfd p{next, POLLIN, 0};
    while (got.size() < 5 && poll(&p, 1, 60000) > 0) {
        const ssize_t n = read(next, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    EXPECT_EQ(got, "fresh");
    close(next);
    ASSERT_TRUE(lines(false, false));
    EXPECT_EQ(daemon.stop(), 0);

    std::ifstream in(traces);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string number = daemon.Com.substr(3);
    EXPECT_NE(text.find("Kodt: IrpMjCleanup(0," + number + ")\nKodt: SerialCleanup(" + number + ") entry.\n"),
              std::string::npos)
        << text;
}

TEST_F(DaemonOnProbe, UnplugWhileOpenHangsTheTerminalUpAndTheNamesGo)
{
    startWith(true);
    const int fd = open(daemon.Link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    char echo[3];
    for (size_t got = 0; got < 3;) {
        const ssize_t n = read(fd, echo + got, 3 - got);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    std::atomic<ssize_t> readResult{1};
    std::atomic<int> readErrno{0};
    std::atomic<pid_t> readerId{0};
    std::thread reader([&] {
        readerId = gettid();
        char c;
        readResult = read(fd, &c, 1);
        readErrno = errno;
    });
    // The unplug while the reader waits in its read.
    EXPECT_TRUE(waitUntil([&] { return readerId != 0 && blockedInRead(readerId); }));
    function->Unplug();
    EXPECT_EQ(waitExit(daemon.Pid), 0);
    daemon.Exit = 0;
    reader.join();
    EXPECT_TRUE(readResult == 0 || (readResult < 0 && readErrno == EIO)) << readResult << " " << readErrno;
    EXPECT_LT(write(fd, "x", 1), 0);
    close(fd);
    EXPECT_FALSE(exists(daemon.Link));
    EXPECT_FALSE(exists(daemon.Link + ".ctl"));
}

TEST_F(DaemonOnProbe, APortKeepsToItsOwnName)
{
    startWith(false);
    auto second = startFunction(probes.Path, false, "second");
    ASSERT_TRUE(second);
    const std::string number = daemon.Com.substr(3);
    Daemon other;
    EXPECT_FALSE(other.start(runtime.Path, second->SocketPath(), {"--port", number}));
    EXPECT_EQ(waitExit(other.Pid), 1);
    other.Exit = 1;
    EXPECT_TRUE(exists(daemon.Link));
    // The refused daemon left the running one's control socket alone: it still answers.
    EXPECT_TRUE(exists(daemon.Link + ".ctl"));
    EXPECT_EQ(command(daemon.Link + ".ctl", "status").rfind("baud ", 0), 0u);
    // Without a number the second daemon takes the next free name.
    Daemon next;
    ASSERT_TRUE(next.start(runtime.Path, second->SocketPath()));
    EXPECT_NE(next.Com, daemon.Com);
    EXPECT_EQ(command(next.Link + ".ctl", "status").rfind("baud ", 0), 0u);
    EXPECT_EQ(command(daemon.Link + ".ctl", "status").rfind("baud ", 0), 0u);
    EXPECT_EQ(next.stop(), 0);

    // Another port's live link under this name now: the stop leaves it alone.
    ASSERT_EQ(unlink(daemon.Link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", daemon.Link.c_str()), 0);
    EXPECT_EQ(daemon.stop(), 0);
    char target[64] = {};
    ASSERT_GT(readlink(daemon.Link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");

    EXPECT_EQ(run({QELUSBSER_PATH, "--device", second->SocketPath(), "--port", "0"},
                  {"XDG_RUNTIME_DIR=" + runtime.Path}),
              2);
}

// The folder of the port's names is private all the way up: under a folder that others may
// write (and that is not sticky), another user could rename the runtime folder away and put
// a link in its place, so the daemon refuses to start there and makes nothing in it.
TEST_F(DaemonOnProbe, ARuntimeFolderUnderAFolderOthersMayWriteIsRefused)
{
    function = startFunction(probes.Path, false);
    ASSERT_TRUE(function);
    const std::string open = runtime.Path + "/open", inner = open + "/runtime";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    Daemon refused;
    EXPECT_FALSE(refused.start(inner, function->SocketPath())) << "started with its names in " << refused.Link;
    EXPECT_FALSE(exists(inner + "/qel"));
    // The same folder once nobody else may write above it: the daemon starts.
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    Daemon started;
    ASSERT_TRUE(started.start(inner, function->SocketPath()));
    EXPECT_EQ(started.Link, inner + "/qel/" + started.Com);
    EXPECT_EQ(started.stop(), 0);
}

}  // namespace
}  // namespace usbser
