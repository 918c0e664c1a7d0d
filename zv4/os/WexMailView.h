#pragma once
// The Wex mail view (command "om"): every mail group of WexGroups with the bytes queued,
// the peak and the buffer size; a group expands to the mails waiting in its ring, a mail
// to its header fields, a mail's data to its bytes. Rebuilt on the space bar, not polled.
// The walks are bounded: at most 100 groups (a list that leads back to a group ends with
// a line saying so) and 500 mails, stopping at the first position outside the buffer.
// GUI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "TargetTypes.h"

struct WexMailLayout {
  CpuLocation Groups{};
  uint32_t Next = 0, Mails = 0, End = 0, Head = 0, Tail = 0;
  int32_t GroupId = -1, Flags = -1;
  uint32_t Current = 0, Peak = 0, StatsWidth = 4;
  uint32_t Extra = 2;  // where the mail header starts in an entry
};
// False when WexGroups or its member Mails is not found.
bool LookupWexMails(WexMailLayout* Layout);

struct WexGroupInfo {
  uint32_t At = 0, Id = 0, Current = 0, Peak = 0, Start = 0, End = 0, Head = 0, Tail = 0;
  // Which were read: a value not read shows "??"; a ring whose end, head or tail was not
  // read shows no mails.
  bool IdRead = true, CurrentRead = true, PeakRead = true, EndRead = true, RingRead = true;
};
struct WexGroupList {
  std::vector<WexGroupInfo> Groups;
  std::string Problem;  // the line after the groups of a list that loops, is cut or ends at
                        // a link that could not be read
};
WexGroupList WalkWexGroups(const WexMailLayout& L);
std::string WexGroupRowText(const WexGroupInfo& G);

// Mail flags.
enum : uint8_t { kWmfQueued = 0x01, kWmfTimeout = 0x02, kWmfDfc = 0x04 };
enum WexMailRowKind : int { kWexText = 0, kWexGroupRow = 1, kWexMailRow = 3, kWexDataRow = 4 };
struct WexMailRow {
  int Kind = kWexText;
  std::string Text;
  uint32_t At = 0;        // the mail (kind 3) or its data (kind 4)
  uint32_t Size = 0;      // mail size (3), data bytes (4)
  uint8_t Header[14] = {};
};
// The mails waiting in a group's ring, from Head to Tail; a mail that could not be read
// ends them with a line.
std::vector<WexMailRow> WexGroupMails(const WexMailLayout& L, int32_t Space, const WexGroupInfo& G);
// A mail row's children; for an ordinary mail the last is its data row.
std::vector<WexMailRow> WexMailDetails(int32_t Space, const WexGroupInfo& G, const WexMailRow& Mail);
// A data row's lines, 16 bytes each; a byte that could not be read shows "??".
std::vector<std::string> WexMailDataLines(int32_t Space, uint32_t At, uint32_t Size);

// Command "om".
void DisplayWexMails();
