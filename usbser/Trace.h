// The driver's trace lines: each begins "Kodt: " and belongs to a class bit of the log mask
// (0 by default: nothing is written). They go to stderr, and to a hook that tests can set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace usbser {

namespace trace {
constexpr uint32_t Failures = 0x01;
constexpr uint32_t LifeCycle = 0x02;
constexpr uint32_t Power = 0x04;
constexpr uint32_t Usb = 0x08;
constexpr uint32_t Threads = 0x10;
constexpr uint32_t Vendor = 0x20;
constexpr uint32_t Receive = 0x40;
constexpr uint32_t Transmit = 0x80;
constexpr uint32_t Control = 0x100;
constexpr uint32_t Dispatch = 0x200;
constexpr uint32_t ReadFastPath = 0x80000000;  // no trace class: the read fast path
}  // namespace trace

void setLogMask(uint32_t mask);
uint32_t logMask();
// Receives every line written (also with an empty mask, when set); for tests.
void setTraceHook(std::function<void(uint32_t cls, const std::string &line)> hook);

void Trace(uint32_t cls, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace usbser
