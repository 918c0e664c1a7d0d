#pragma once
// A damaged link in front of a virtual probe: a socket file of its own (a probe of the bulk
// form, in a folder of its own) whose every connection it joins to the probe's socket, and
// whose messages it passes on both ways, but every N-th reply of the probe (a bulk packet
// that is no event, counted over its connections) it damages: cut short, padded, given a wrong sequence number, or
// dropped. What goes to the probe, the probe's events and the port's control messages
// pass untouched. A host behind it meets a probe that answers some requests badly.
//
// One thread serves it; the counts may be read at any time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace pvsim {

enum class LinkDamage : uint8_t {
  Cut,        // the transfer is cut to half its length: the header claims more than comes
  Pad,        // 16 bytes more than the header claims
  Misnumber,  // the sequence number of the next request
  Drop,       // not passed on
};
const char* LinkDamageName(LinkDamage Damage);

struct RelayOptions {
  std::string Probe;             // the probe's socket file
  std::string Dir;               // the folder the relay serves in (mode 0700, the host's)
  std::string Name = "relay0";   // its socket file is "<Name>.pvsock"
  LinkDamage Damage = LinkDamage::Drop;
  uint32_t Every = 5;            // every N-th reply (1: each; 0: none, until Arm)
};

class LinkRelay {
 public:
  // Serves the socket file; null with the reason when it cannot.
  static std::unique_ptr<LinkRelay> Start(const RelayOptions& Options, std::string* Error);
  ~LinkRelay();  // removes the socket file, ends the connections and the thread
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  const std::string& SocketFile() const { return Socket; }
  // From now on every Every-th reply (counted from here) gets Damage; 0 passes them all.
  void Arm(LinkDamage Damage, uint32_t Every);
  // Replies seen and replies damaged, over every connection.
  uint64_t Replies() const { return ReplyCount.load(); }
  uint64_t Damaged() const { return DamageCount.load(); }

 private:
  LinkRelay() = default;
  void Run();

  RelayOptions O;
  std::string Socket;
  int ListenFd = -1;
  int WakeFd = -1;
  std::atomic<uint64_t> ReplyCount{0}, DamageCount{0};
  std::atomic<uint8_t> DamageNow{0};
  std::atomic<uint32_t> EveryNow{0};
  std::atomic<uint64_t> SinceArm{0};
  std::thread Thread;
};

}  // namespace pvsim
