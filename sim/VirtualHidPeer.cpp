/*
 * Runs the device side of a report link and passes complete mails to UpdateService. Receive
 * handles one report, appending its answers to Out, and collects fragments in Assembling until
 * Total bytes are there. SendMail splits the oldest queued confirm into reports, and Awaiting
 * holds back the next one until the host answers.
 */
#include "VirtualHidPeer.h"

#include <algorithm>

namespace pvsim {

namespace {
enum : uint8_t { LinkReq, LinkCfm, DataFirst, DataNext, Ack, Reject, KeepAliveReq, KeepAliveCfm };
constexpr size_t N = VirtualHidPeer::kReportLength;
}  // namespace

// With Counter at 0x12, an Ack gets 0x24 in byte 1 and 0x13 in the bytes after it.
VirtualHidPeer::Report VirtualHidPeer::Control(uint8_t Type) {
  Report r(N, 0);
  r[1] = uint8_t((Counter & 0x0F) << 4 | Type);
  ++Counter;
  std::fill(r.begin() + 2, r.end(), Counter);
  return r;
}

void VirtualHidPeer::SendMail(std::vector<Report>* Out) {
  if (Awaiting || Confirms.empty()) return;
  const std::vector<uint8_t>& m = Confirms.front();
  size_t sent = 0;
  bool first = true;
  // The first report has room for 61 bytes and later ones for 63, so a 100-byte confirm goes out
  // as 61 + 39.
  while (first || sent < m.size()) {
    Report r(N, 0);
    size_t at = 2;
    if (first) {
      r[2] = uint8_t(m.size());
      r[3] = uint8_t(m.size() >> 8);
      at = 4;
    }
    const size_t take = std::min(m.size() - sent, N - at);
    std::copy_n(m.begin() + long(sent), take, r.begin() + long(at));
    r[1] = uint8_t((Counter & 0x0F) << 4 | (first ? DataFirst : DataNext));
    ++Counter;
    sent += take;
    first = false;
    Out->push_back(std::move(r));
  }
  Awaiting = true;
}

void VirtualHidPeer::Receive(const uint8_t* In, size_t Length, UpdateService& Service, std::vector<Report>* Out,
                             UpdateAction* Action) {
  *Action = UpdateAction::None;
  if (Length < 2) return;
  const size_t n = std::min(Length, N);
  switch (In[1] & 0x0F) {
    case LinkReq:
      if (Up()) {  // the host restarted: so does this end of the link
        SendConfirmed = false;
        InMail = Awaiting = false;
        Confirms.clear();
      }
      Out->push_back(Control(LinkCfm));
      ReceiveConfirmed = true;
      if (!SendConfirmed) Out->push_back(Control(LinkReq));
      break;
    case LinkCfm:
      SendConfirmed = true;
      break;
    case KeepAliveReq:
      if (Up()) Out->push_back(Control(KeepAliveCfm));
      break;
    case Ack:
      if (Awaiting) {
        // Awaiting must be cleared before SendMail, which otherwise returns at once.
        Awaiting = false;
        Confirms.pop_front();
        SendMail(Out);
      }
      break;
    case Reject:
      if (Awaiting) {
        // The confirm stays at the front of the queue, so SendMail sends the same one again from
        // its start.
        Awaiting = false;
        SendMail(Out);
      }
      break;
    case DataFirst:
      if (!Up() || n < 4) break;
      Total = size_t(In[2]) | size_t(In[3]) << 8;
      if (Total > 1024) {
        Out->push_back(Control(Reject));
        break;
      }
      Assembling.assign(In + 4, In + 4 + std::min(Total, n - 4));
      InMail = true;
      break;
    case DataNext:
      if (!Up()) break;
      if (!InMail) {
        Out->push_back(Control(Reject));
        break;
      }
      // Stopping at Total keeps the report's padding out: a 70-byte mail takes 61 bytes, then 9.
      Assembling.insert(Assembling.end(), In + 2, In + 2 + std::min(Total - Assembling.size(), n - 2));
      break;
    default:
      break;
  }
  if (!InMail || Assembling.size() < Total) return;
  InMail = false;
  Out->push_back(Control(Ack));
  ++Handled;
  std::vector<uint8_t> confirm = Service.Handle(Assembling.data(), Assembling.size(), Action);
  if (!confirm.empty()) Confirms.push_back(std::move(confirm));
  // If an earlier confirm is still unacknowledged, this sends nothing and the new one waits its
  // turn.
  SendMail(Out);
}

}  // namespace pvsim
