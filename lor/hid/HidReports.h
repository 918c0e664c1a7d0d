#pragma once
// What the transport reads of a HID device itself: its report lengths and report IDs
// from the report descriptor, and the writer of its reports, which pauses 2000 ms after a
// failed write and sends what was queued meanwhile once the pause is over.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "HidDevice.h"

namespace lor {

// The capabilities a report descriptor gives: the top-level usage page; per direction the
// longest report in bytes with the report ID byte (0 when the direction has none), and the
// report ID of its first value item (Data, more than one bit), else of its first button
// item (Data, one bit), else 0. False when the descriptor does not parse.
bool CapsFromReportDescriptor(const uint8_t* Descriptor, size_t Length, HidCaps* Caps);

class ReportWriter {
 public:
  static constexpr uint32_t kPauseMs = 2000;
  // Write: false on an I/O error. The time is the suite's clock (zvclock), so that tests
  // can move it.
  explicit ReportWriter(std::function<bool(const std::vector<uint8_t>&)> Write) : Write(std::move(Write)) {}
  // Writes the report now, or queues it while a pause runs.
  void Send(std::vector<uint8_t> Report);
  // Sends what waits once the pause is over; the milliseconds left of the pause (0: none).
  uint32_t Pump();
  size_t Waiting() const { return Held.size(); }

 private:
  std::function<bool(const std::vector<uint8_t>&)> Write;
  std::deque<std::vector<uint8_t>> Held;
  uint64_t PauseUntilMs = 0;
};

}  // namespace lor
