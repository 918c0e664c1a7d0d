// The daemon's upper edge: the pseudo-terminal an application opens as the serial port, and
// the plain rules that turn its line settings and the daemon's own commands into the port's
// control requests.
#pragma once

#include "SerialControl.h"

#include <asm/termbits.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usbser {

// The pseudo-terminal: master in packet mode with extended processing (a change of the
// terminal's settings arrives as a TIOCPKT_IOCTL packet), terminal raw at 9600 baud. The
// daemon keeps the terminal open itself, so an application's close is no hang-up (and the
// settings stay between applications, as a serial port's do).
struct Pty {
    int Master = -1;
    int Terminal = -1;
    std::string Path;
    bool open(std::string *error);
    void close();
    bool readSettings(struct termios2 &settings) const;
    // True while a process other than this one has the terminal open (its descriptors in
    // /proc name it): an application's open and close, seen from here.
    bool openedByOthers() const;
    // The terminal's exclusive mode (TIOCEXCL): further opens are refused with EBUSY (the
    // kernel lets CAP_SYS_ADMIN through).
    void setExclusive(bool on) const;
    // Drops what the terminal holds for its reader and what was written to it unread.
    void flush() const;
};

// What the terminal's settings say that the serial line can take. A Linux pseudo-terminal
// keeps the rate (standard or any other through BOTHER), the stop bits and the hardware
// handshake, but always reports 8 data bits without parity; those come through the daemon's
// commands.
struct TermiosLine {
    uint32_t Rate = 0;  // 0: hang up
    bool TwoStopBits = false;
    bool RtsCts = false;
    bool operator==(const TermiosLine &) const = default;
};
TermiosLine termiosLine(const struct termios2 &settings);

// The line control for the stop bits asked with the data bits and parity kept (one and a
// half stop bits stand for two with 5 data bits).
LineControl withStopBits(LineControl line, bool twoStopBits);

// A command of the daemon's control socket, as the request it becomes on the port's request
// path (usbser/README.md lists them): "status" is the daemon's own summary; every other
// command is one serial control request with its input bytes and the room for its answer.
// Numbers are decimal or 0x-hexadecimal. Parsing only.
struct ControlCommand {
    std::string Verb;
    bool Status = false;
    uint32_t Code = 0;
    std::vector<uint8_t> Input;
    uint32_t OutputLength = 0;
    bool SetsLine = false;  // "line" with settings: Line holds them
    LineControl Line;
};
bool parseControlCommand(const std::string &text, ControlCommand &command, std::string *error);

// A number of a command or of the daemon's options: decimal digits, or 0x and hexadecimal
// digits (a leading zero is no octal), nothing else, at most max.
bool parseControlNumber(const std::string &text, uint64_t max, uint64_t &value);

// The longest message the control socket takes; a longer one is refused whole.
constexpr size_t kControlMessageMax = 255;

// The reply to a command whose request ended with status, its answer in the first
// information bytes of answer: "ok", "ok" with the values asked for, or "error status 0x...".
std::string controlReply(const ControlCommand &command, NtStatus status, const std::vector<uint8_t> &answer,
                         uint64_t information);

}  // namespace usbser
