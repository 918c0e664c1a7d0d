/*
 * Joins a pseudo-terminal and a text command language to the serial port's control requests. One
 * part opens the terminal pair, makes it raw and reads back what an application set, reduced to
 * rate, stop bits and handshake. The other part parses a command line into a request code with
 * little-endian input bytes, and later turns the answer bytes of that request into one line of
 * text. Parser and reply share the request codes and byte layouts, so a change in one needs the
 * same change in the other.
 */
#include "PtyEdge.h"

#include "SerialPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace usbser {

bool Pty::open(std::string *error)
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps child programs from inheriting it.
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0 || ptsname_r(Master, name, sizeof name) != 0) {
        *error = std::string("pseudo-terminal: ") + strerror(errno);
        close();
        return false;
    }
    Path = name;
    Terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios2 t {};
    if (Terminal < 0 || ioctl(Terminal, TCGETS2, &t) != 0) {
        *error = Path + ": " + strerror(errno);
        close();
        return false;
    }
    // These flags would change, swallow or act on bytes, such as turning CR into NL or stopping at
    // XOFF; with them off, binary data passes unaltered.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_lflag |= EXTPROC;
    // The rate codes are bit patterns, so the old ones are cleared first; leftover bits would
    // combine with B9600 into another rate. CLOCAL makes the terminal ignore modem lines.
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD | CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CREAD | CLOCAL | B9600;
    t.c_ispeed = t.c_ospeed = 9600;
    // With these two a blocking read waits for at least one byte and then returns without a timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    int on = 1;
    // In packet mode each read of Master begins with one extra byte, zero in front of plain data,
    // which the reader has to take off.
    if (ioctl(Terminal, TCSETS2, &t) != 0 || ioctl(Master, TIOCPKT, &on) != 0) {
        *error = Path + ": " + strerror(errno);
        close();
        return false;
    }
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Resetting both descriptors to -1 makes a second call do nothing and lets open() call this from
// any failed step.
void Pty::close()
{
    if (Terminal >= 0)
        ::close(Terminal);
    if (Master >= 0)
        ::close(Master);
    Terminal = Master = -1;
}

bool Pty::readSettings(struct termios2 &settings) const
{
    // The master answers with its terminal's settings.
    return ioctl(Master, TCGETS2, &settings) == 0;
}

// Walks the descriptors of every other process in /proc and compares device numbers, so the name
// used to open the terminal does not matter. When the terminal or /proc cannot be examined the
// answer is false, the same as for nobody.
bool Pty::openedByOthers() const
{
    struct stat terminal {};
    if (Terminal < 0 || fstat(Terminal, &terminal) != 0)
        return false;
    const std::string self = std::to_string(getpid());
    DIR *processes = opendir("/proc");
    if (!processes)
        return false;
    bool found = false;
    while (dirent *p = readdir(processes)) {
        // This process is left out because it holds Terminal open itself, which would make the
        // answer true at all times.
        if (found || !isdigit(static_cast<unsigned char>(p->d_name[0])) || self == p->d_name)
            continue;
        const std::string folder = std::string("/proc/") + p->d_name + "/fd";
        DIR *fds = opendir(folder.c_str());
        if (!fds)
            continue;  // gone, or not ours to look into
        while (dirent *f = readdir(fds)) {
            struct stat st {};
            // stat follows the descriptor's link to what is open behind it. st_rdev means
            // something only for device files, hence the check for a character device first.
            if (f->d_name[0] != '.' && stat((folder + "/" + f->d_name).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == terminal.st_rdev) {
                found = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(processes);
    return found;
}

void Pty::setExclusive(bool on) const
{
    // The mode belongs to the terminal, not to this descriptor, so setting it here affects opens
    // by other processes.
    ioctl(Terminal, on ? TIOCEXCL : TIOCNXCL);
}

void Pty::flush() const
{
    ioctl(Terminal, TCFLSH, TCIOFLUSH);
}

TermiosLine termiosLine(const struct termios2 &t)
{
    static const std::pair<tcflag_t, uint32_t> rates[] = {
        {B0, 0}, {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
        {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
        {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
        {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
        {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
        {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000}};
    TermiosLine line;
    // CBAUD selects a code, not a number of bauds, so standard rates need the table. BOTHER says
    // the rate stands in c_ospeed as a plain number: 250000, which has no code, arrives that way.
    const tcflag_t code = t.c_cflag & CBAUD;
    if (code == BOTHER) {
        line.Rate = t.c_ospeed;
    } else {
        for (const auto &[bits, rate] : rates)
            if (bits == code)
                line.Rate = rate;
    }
    line.TwoStopBits = t.c_cflag & CSTOPB;
    line.RtsCts = t.c_cflag & CRTSCTS;
    return line;
}

LineControl withStopBits(LineControl line, bool twoStopBits)
{
    // The codes are 0 for one stop bit, 1 for one and a half and 2 for two. Asking for two gives 2
    // with 8 data bits but 1 with 5.
    line.StopBits = !twoStopBits ? 0 : line.WordLength == 5 ? 1 : 2;
    return line;
}

// Writes value only on success. Empty text fails, "010" is ten, and "0x" alone fails because it is
// too short for the prefix and x is no decimal digit.
bool parseControlNumber(const std::string &text, uint64_t max, uint64_t &value)
{
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t first = hexadecimal ? 2 : 0;
    if (text.size() <= first)
        return false;
    uint64_t v = 0;
    for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (hexadecimal && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (hexadecimal && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        const uint64_t base = hexadecimal ? 16 : 10;
        // Tests before multiplying, so v can neither pass max nor wrap. With max 255, "256"
        // reaches v = 25 and digit 6: (255 - 6) / 10 is 24, less than 25, so it is refused; "255"
        // gives 250 / 10 = 25 and passes. The first test keeps max - digit from wrapping when max
        // is small.
        if (digit > max || v > (max - digit) / base)
            return false;
        v = v * base + digit;
    }
    value = v;
    return true;
}

namespace {

// Lowest byte first: 0x12345678 is appended as 78 56 34 12.
void appendLe32(std::vector<uint8_t> &bytes, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(v >> (8 * i)));
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    // A number that would run past the end reads as 0. Each byte is widened before its shift, so
    // the top one cannot land in the sign bit of an int.
    return at + 4 > b.size() ? 0
                             : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                   uint32_t(b[at + 3]) << 24;
}

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// A command word: its request without arguments (a query, or an action), and with them.
struct CommandForm {
    const char *Verb;
    uint32_t Plain;       // 0: arguments needed
    uint32_t PlainOut;    // answer size of the plain form
    uint32_t WithArgs;    // 0: takes no arguments
    int Count;            // how many numbers
    // Has to fit into Width bytes, because the parser narrows an accepted number without another
    // check.
    uint64_t Max;         // the largest each may be
    int Width;            // bytes each number takes in the request (1 or 4)
    const char *Usage;
};

// Searched from the top, and the first row with the verb decides, so a query and its setting form
// must share one row. A plain form with answer size 0 is an action.
constexpr CommandForm kForms[] = {
    {"baud", Ioctl::GetBaudRate, 4, 0, 0, 0, 0, "baud"},
    {"chars", Ioctl::GetChars, 6, Ioctl::SetChars, 6, 0xFF, 1, "chars [EOF ERROR BREAK EVENT XON XOFF]"},
    {"waitmask", Ioctl::GetWaitMask, 4, Ioctl::SetWaitMask, 1, 0xFFFFFFFF, 4, "waitmask [MASK]"},
    {"wait", Ioctl::WaitOnMask, 4, 0, 0, 0, 0, "wait"},
    {"timeouts", Ioctl::GetTimeouts, 20, Ioctl::SetTimeouts, 5, 0xFFFFFFFF, 4,
     "timeouts [INTERVAL MULTIPLIER CONSTANT WRITEMULTIPLIER WRITECONSTANT]"},
    {"queue", 0, 0, Ioctl::SetQueueSize, 2, 0xFFFFFFFF, 4, "queue INSIZE OUTSIZE"},
    {"properties", Ioctl::GetProperties, 64, 0, 0, 0, 0, "properties"},
    {"xon", Ioctl::SetXon, 0, 0, 0, 0, 0, "xon"},
    {"xoff", Ioctl::SetXoff, 0, 0, 0, 0, 0, "xoff"},
    {"fifo", 0, 0, Ioctl::SetFifoControl, 1, 0xFFFFFFFF, 4, "fifo VALUE"},
    {"handflow", Ioctl::GetHandflow, 16, Ioctl::SetHandflow, 4, 0xFFFFFFFF, 4,
     "handflow [CONTROLHANDSHAKE FLOWREPLACE XONLIMIT XOFFLIMIT]"},
    {"escape", 0, 0, Ioctl::LsrmstInsert, 1, 0xFF, 1, "escape CHAR"},
    {"modem", Ioctl::GetModemStatus, 4, 0, 0, 0, 0, "modem"},
    {"modemcontrol", Ioctl::GetModemControl, 4, Ioctl::SetModemControl, 1, 0xFFFFFFFF, 4, "modemcontrol [VALUE]"},
    {"dtrrts", Ioctl::GetDtrRts, 4, 0, 0, 0, 0, "dtrrts"},
    {"commstatus", Ioctl::GetCommStatus, 20, 0, 0, 0, 0, "commstatus"},
    {"configsize", Ioctl::ConfigSize, 4, 0, 0, 0, 0, "configsize"},
    {"xoffcounter", Ioctl::XoffCounter, 0, 0, 0, 0, 0, "xoffcounter"},
    {"reset", Ioctl::ResetDevice, 0, 0, 0, 0, 0, "reset"},
    {"purge", 0, 0, Ioctl::Purge, 1, 0xFFFFFFFF, 4, "purge MASK"},
    {"immediate", 0, 0, Ioctl::ImmediateChar, 1, 0xFF, 1, "immediate CHAR"},
};

}  // namespace

// Splits the text at white space, handles the verbs with words of their own first and leaves the
// rest to the table. On false only *error counts: command has been reset and may be partly filled.
bool parseControlCommand(const std::string &text, ControlCommand &command, std::string *error)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    command = ControlCommand{};
    if (words.empty()) {
        *error = "empty command";
        return false;
    }
    const std::string &verb = words[0];
    const size_t args = words.size() - 1;
    command.Verb = verb;
    auto onOff = [&](uint32_t on, uint32_t off) {
        if (args != 1 || (words[1] != "on" && words[1] != "off")) {
            *error = "usage: " + verb + " on|off";
            return false;
        }
        command.Code = words[1] == "on" ? on : off;
        return true;
    };
    if (verb == "dtr")
        return onOff(Ioctl::SetDtr, Ioctl::ClrDtr);
    if (verb == "rts")
        return onOff(Ioctl::SetRts, Ioctl::ClrRts);
    if (verb == "break")
        return onOff(Ioctl::SetBreakOn, Ioctl::SetBreakOff);
    if (verb == "status" && args == 0) {
        // Code stays 0 for this command, so a caller has to look at Status before sending a
        // request.
        command.Status = true;
        return true;
    }
    // Any other argument falls through to the table, which has no such verb, and ends as an
    // unknown command.
    if (verb == "stats" && (args == 0 || (args == 1 && words[1] == "clear"))) {
        command.Code = args == 0 ? Ioctl::GetStats : Ioctl::ClearStats;
        command.OutputLength = args == 0 ? 24 : 0;
        return true;
    }
    if (verb == "line") {
        if (args == 0) {
            command.Code = Ioctl::GetLineControl;
            command.OutputLength = 3;
            return true;
        }
        // The position of a letter is its parity code, N 0 to S 4. controlReply holds the same
        // letters in the same order to turn the code back.
        static const std::string parities = "NOEMS";
        const size_t parity = args == 3 && words[2].size() == 1 ? parities.find(words[2][0]) : std::string::npos;
        // Testing args first keeps the words from being read when they are not there.
        const bool bitsOk = args == 3 && words[1].size() == 1 && words[1][0] >= '5' && words[1][0] <= '8';
        const int stop = args != 3 ? -1 : words[3] == "1" ? 0 : words[3] == "1.5" ? 1 : words[3] == "2" ? 2 : -1;
        if (!bitsOk || parity == std::string::npos || stop < 0) {
            *error = "usage: line [5-8 N|O|E|M|S 1|1.5|2]";
            return false;
        }
        command.Code = Ioctl::SetLineControl;
        command.SetsLine = true;
        command.Line = {uint8_t(stop), uint8_t(parity), uint8_t(words[1][0] - '0')};
        command.Input = {command.Line.StopBits, command.Line.Parity, command.Line.WordLength};
        return true;
    }
    for (const CommandForm &form : kForms) {
        if (verb != form.Verb)
            continue;
        // Without arguments a row needs a plain form: "modemcontrol" is a query, while "queue" has
        // none, misses its count of 2 below and gets the usage text.
        if (args == 0 && form.Plain) {
            command.Code = form.Plain;
            command.OutputLength = form.PlainOut;
            return true;
        }
        if (form.WithArgs && int(args) == form.Count) {
            // The numbers are laid end to end in the order typed: "timeouts 0 0 1000 0 0" gives 20
            // bytes with E8 03 00 00 at offset 8, and "escape 0x41" gives the single byte 41.
            for (size_t i = 1; i <= args; ++i) {
                uint64_t v = 0;
                if (!parseControlNumber(words[i], form.Max, v)) {
                    *error = "usage: " + std::string(form.Usage);
                    return false;
                }
                if (form.Width == 1)
                    command.Input.push_back(uint8_t(v));
                else
                    appendLe32(command.Input, uint32_t(v));
            }
            command.Code = form.WithArgs;
            return true;
        }
        *error = "usage: " + std::string(form.Usage);
        return false;
    }
    *error = "unknown command \"" + text + "\"";
    return false;
}

std::string controlReply(const ControlCommand &command, NtStatus status, const std::vector<uint8_t> &answer,
                         uint64_t information)
{
    if (status != StatusSuccess)
        return "error status " + hex(status);
    // Only the bytes the request reports as filled are used, and no more than answer really holds.
    std::vector<uint8_t> a(answer.begin(), answer.begin() + long(std::min<uint64_t>(information, answer.size())));
    // Zeros up to 64 bytes let the fixed offsets below, the last ending at 52, be read without
    // checks; a short answer shows zeros for what it lacks.
    a.resize(std::max<size_t>(a.size(), 64), 0);
    // Prints the first count numbers, each with a space in front: bytes 80 25 00 00 with count 1
    // give " 9600".
    auto words = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += " " + std::to_string(le32(a, size_t(4 * i)));
        return text;
    };
    switch (command.Code) {
    case Ioctl::GetBaudRate: return "ok baud" + words(1);
    case Ioctl::GetChars: {
        std::string text = "ok chars";
        for (int i = 0; i < 6; ++i)
            text += " " + hex(a[size_t(i)]);
        return text;
    }
    case Ioctl::GetWaitMask: return "ok waitmask " + hex(le32(a, 0));
    case Ioctl::WaitOnMask: return "ok events " + hex(le32(a, 0));
    case Ioctl::GetTimeouts: return "ok timeouts" + words(5);
    case Ioctl::GetProperties:
        // Offsets 40 and 42 hold 16-bit numbers, put together from two bytes, low byte first; the
        // others are 32 bits wide.
        return "ok properties maxbaud " + hex(le32(a, 20)) + " subtype " + std::to_string(le32(a, 24)) +
               " capabilities " + hex(le32(a, 28)) + " params " + hex(le32(a, 32)) + " baud " + hex(le32(a, 36)) +
               " data " + hex(uint32_t(a[40] | a[41] << 8)) + " stopparity " + hex(uint32_t(a[42] | a[43] << 8)) +
               " txqueue " + std::to_string(le32(a, 44)) + " rxqueue " + std::to_string(le32(a, 48));
    case Ioctl::GetHandflow:
        // The last two numbers are shown signed, so FF FF FF FF reads as -1 and not 4294967295.
        return "ok handflow " + hex(le32(a, 0)) + " " + hex(le32(a, 4)) + " " + std::to_string(int32_t(le32(a, 8))) +
               " " + std::to_string(int32_t(le32(a, 12)));
    case Ioctl::GetModemStatus: return "ok modem " + hex(le32(a, 0));
    case Ioctl::GetModemControl: return "ok modemcontrol " + hex(le32(a, 0));
    case Ioctl::GetDtrRts: return "ok dtrrts " + hex(le32(a, 0));
    case Ioctl::GetCommStatus:
        // Shows the first 16 of the 20 bytes asked for.
        return "ok commstatus errors " + hex(le32(a, 0)) + " hold " + hex(le32(a, 4)) + " in " +
               std::to_string(le32(a, 8)) + " out " + std::to_string(le32(a, 12));
    case Ioctl::ConfigSize: return "ok configsize" + words(1);
    case Ioctl::GetStats:
        return "ok stats received " + std::to_string(le32(a, 0)) + " transmitted " + std::to_string(le32(a, 4));
    case Ioctl::GetLineControl: {
        static const char parity[] = "NOEMS";
        const uint8_t stop = a[0];
        return "ok line " + std::to_string(a[2]) + parity[a[1] % 5] + (stop == 0 ? "1" : stop == 1 ? "1.5" : "2");
    }
    }
    // Requests that set something or only act have no case above and end here.
    return "ok";
}

}  // namespace usbser
