/*
 * Works out a device's report lengths and IDs from its raw report descriptor, and writes reports
 * in order with a pause after a failure. The descriptor is walked once, item by item, adding up
 * bits per direction and report ID; the results are stored only when the whole walk succeeds. The
 * writer has no thread or timer of its own, so held reports move only when its owner calls it
 * again.
 */
#include "HidReports.h"

#include <map>

#include "Clock.h"

namespace lor {

namespace {
uint64_t NowMs() { return zvclock::NowNs() / 1000000; }
}  // namespace

bool CapsFromReportDescriptor(const uint8_t* D, size_t N, HidCaps* Caps) {
  struct Globals {
    uint32_t UsagePage = 0, ReportSize = 0, ReportCount = 0, ReportId = 0;
  } g;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> bits[2];  // per direction (0 input, 1 output): bits per report ID
  int valueId[2] = {-1, -1}, buttonId[2] = {-1, -1};
  int depth = 0;
  bool topSeen = false;
  uint16_t topPage = 0;
  for (size_t at = 0; at < N;) {
    const uint8_t prefix = D[at++];
    if (prefix == 0xFE) {  // a long item: its size, its tag, its data
      if (at + 2 > N) return false;
      // A length that leads past the end just ends the loop; the checks after it then decide.
      at += 2 + D[at];
      continue;
    }
    // The low two bits give the data size, where 3 stands for 4 bytes. The item 75 08 has size 1,
    // type 1 and tag 7, so it sets ReportSize to 8.
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + size > N) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t(D[at + i]) << (8 * i);
    at += size;
    const uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;
    if (type == 1) {  // global
      switch (tag) {
        case 0: g.UsagePage = value; break;
        case 7: g.ReportSize = value; break;
        case 8: g.ReportId = value; break;
        case 9: g.ReportCount = value; break;
        case 10: stack.push_back(g); break;
        case 11:
          if (stack.empty()) return false;
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == 0) {  // main
      if (tag == 10) {  // collection
        // Only the first top-level collection gives the usage page; later and nested ones leave
        // it.
        if (depth == 0 && !topSeen) {
          topSeen = true;
          topPage = uint16_t(g.UsagePage);
        }
        ++depth;
      } else if (tag == 12) {
        if (depth == 0) return false;
        --depth;
      } else if (tag == 8 || tag == 9) {  // input, output
        const int dir = tag == 8 ? 0 : 1;
        // Constant padding counts towards the length but, by the check below, never picks the
        // report ID.
        bits[dir][g.ReportId] += uint64_t(g.ReportSize) * g.ReportCount;
        if (!(value & 1) && g.ReportSize > 0 && g.ReportCount > 0) {  // data, not constant
          int& first = g.ReportSize > 1 ? valueId[dir] : buttonId[dir];
          if (first < 0) first = int(g.ReportId);
        }
      }
    }
  }
  if (depth != 0 || !topSeen) return false;
  Caps->UsagePage = topPage;
  uint16_t* lengths[2] = {&Caps->InputLength, &Caps->OutputLength};
  uint8_t* ids[2] = {&Caps->InputId, &Caps->OutputId};
  for (int dir = 0; dir < 2; ++dir) {
    uint64_t longest = 0;
    // Bits are rounded up to bytes and one is added for the ID, even when the device numbers no
    // reports: 504 bits give 64, 12 bits give 3.
    for (const auto& [id, count] : bits[dir]) longest = std::max(longest, count);
    *lengths[dir] = bits[dir].empty() ? 0 : uint16_t(std::min<uint64_t>((longest + 7) / 8 + 1, 0xFFFF));
    *ids[dir] = uint8_t(valueId[dir] >= 0 ? valueId[dir] : buttonId[dir] >= 0 ? buttonId[dir] : 0);
  }
  return true;
}

void ReportWriter::Send(std::vector<uint8_t> Report) {
  // Goes through the queue even when no pause runs, so a new report can't overtake held ones.
  Held.push_back(std::move(Report));
  Pump();
}

uint32_t ReportWriter::Pump() {
  while (!Held.empty()) {
    const uint64_t now = NowMs();
    if (now < PauseUntilMs) return uint32_t(PauseUntilMs - now);
    std::vector<uint8_t> report = std::move(Held.front());
    Held.pop_front();
    // The clock is read again because the write itself may have taken seconds. If more reports are
    // held, the next round returns the time left; with none held the result is 0 although the
    // pause still runs.
    if (!Write(report)) PauseUntilMs = NowMs() + kPauseMs;  // this report is lost, the next wait
  }
  return 0;
}

}  // namespace lor
