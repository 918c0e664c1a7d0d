#include "PtyEdge.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace usbser {

bool Pty::open(std::string *error)
{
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
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_lflag |= EXTPROC;
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD | CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CREAD | CLOCAL | B9600;
    t.c_ispeed = t.c_ospeed = 9600;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    int on = 1;
    if (ioctl(Terminal, TCSETS2, &t) != 0 || ioctl(Master, TIOCPKT, &on) != 0) {
        *error = Path + ": " + strerror(errno);
        close();
        return false;
    }
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    return true;
}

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
    line.StopBits = !twoStopBits ? 0 : line.WordLength == 5 ? 1 : 2;
    return line;
}

bool parseControlCommand(const std::string &text, ControlCommand &command, std::string *error)
{
    std::istringstream in(text);
    std::string verb, a, b, c, extra;
    in >> verb >> a >> b >> c >> extra;
    auto onOff = [&](ControlCommand::Kind kind) {
        if ((a != "on" && a != "off") || !b.empty()) {
            *error = "usage: " + verb + " on|off";
            return false;
        }
        command.What = kind;
        command.On = a == "on";
        return true;
    };
    if (verb == "dtr")
        return onOff(ControlCommand::Kind::Dtr);
    if (verb == "rts")
        return onOff(ControlCommand::Kind::Rts);
    if (verb == "break")
        return onOff(ControlCommand::Kind::Break);
    if (verb == "status" && a.empty()) {
        command.What = ControlCommand::Kind::Status;
        return true;
    }
    if (verb == "line" && extra.empty()) {
        static const std::string parities = "NOEMS";
        const size_t parity = b.size() == 1 ? parities.find(b[0]) : std::string::npos;
        const bool bitsOk = a.size() == 1 && a[0] >= '5' && a[0] <= '8';
        const int stop = c == "1" ? 0 : c == "1.5" ? 1 : c == "2" ? 2 : -1;
        if (!bitsOk || parity == std::string::npos || stop < 0) {
            *error = "usage: line 5-8 N|O|E|M|S 1|1.5|2";
            return false;
        }
        command.What = ControlCommand::Kind::Line;
        command.Line = {uint8_t(stop), uint8_t(parity), uint8_t(a[0] - '0')};
        return true;
    }
    *error = "unknown command \"" + text + "\"";
    return false;
}

}  // namespace usbser
