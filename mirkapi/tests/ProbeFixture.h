#pragma once
// A private virtual-probe folder, virtual probes served in this process, and a recorder
// of the library's events, for tests that drive the library end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MirkApi.h"
#include "MirkApiTesting.h"
#include "PvProtocol.h"
#include "TempDir.h"
#include "VirtualProbe.h"

struct RecordedEvent {
  uint32_t Kind;
  int32_t Value;
  std::string Text;
  uint32_t Word = 0;
  uint64_t Ns = 0;  // kPvEventTargetTime
};

// Events may come from the watcher's thread and from the test's.
class EventLog {
 public:
  void Add(RecordedEvent E) {
    std::lock_guard<std::mutex> g(Lock);
    Events.push_back(std::move(E));
    Cv.notify_all();
  }
  std::vector<RecordedEvent> Take() {
    std::lock_guard<std::mutex> g(Lock);
    return std::exchange(Events, {});
  }
  std::vector<RecordedEvent> Snapshot() {
    std::lock_guard<std::mutex> g(Lock);
    return Events;
  }
  size_t CountOf(uint32_t Kind) {
    std::lock_guard<std::mutex> g(Lock);
    size_t n = 0;
    for (const auto& e : Events) n += e.Kind == Kind;
    return n;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> t;
    for (const auto& e : Events)
      if (e.Kind == kPvEventMessage) t.push_back(e.Text);
    return t;
  }
  // Waits until Count events of Kind were seen.
  bool WaitFor(uint32_t Kind, size_t Count, int TimeoutMs = 3000) {
    std::unique_lock<std::mutex> g(Lock);
    return Cv.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] {
      size_t n = 0;
      for (const auto& e : Events) n += e.Kind == Kind;
      return n >= Count;
    });
  }

 private:
  std::mutex Lock;
  std::condition_variable Cv;
  std::vector<RecordedEvent> Events;
};

inline EventLog& Log() {
  static EventLog log;
  return log;
}

inline int32_t RecordEvent(uint32_t Kind, int32_t Value, const void* Data) {
  RecordedEvent e{Kind, Value, {}, 0};
  if (Kind == kPvEventMessage && Data) e.Text = static_cast<const char*>(Data);
  if ((Kind == kPvEventInterface || Kind == kPvEventAccessError || Kind == kPvEventLateReply) && Data)
    e.Word = *static_cast<const uint32_t*>(Data);
  if (Kind == kPvEventTargetTime && Data) e.Ns = static_cast<const PvTargetTime*>(Data)->NotLivedNs;
  Log().Add(std::move(e));
  return 0;
}

class ProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    chmod(Folder.Path().c_str(), 0700);
    Env = std::make_unique<ScopedEnv>("PV_VIRTUAL_DIR", Folder.Path().c_str());
    // Nothing to hand probes to unless a test provides it.
    mirkapi_testing::SetModuleDir(Folder.Path() + "/no-updater");
    // Time-outs far shorter than the library's, yet long enough that a busy machine
    // does not turn a late reply into a lost one.
    mirkapi_testing::SetTimeouts(2000, 300, 100);
    Log().Take();
  }
  void TearDown() override {
    PvTerminate();
    Probes.clear();
    mirkapi_testing::RestoreTimeouts();
    mirkapi_testing::SetModuleDir("");
    Env.reset();
  }

  pvsim::VirtualProbe* AddProbe(const std::string& Name, uint32_t Class = 3,
                                std::function<void(pvsim::ProbeModel&)> Setup = nullptr,
                                std::function<void(pvsim::ProbeOptions&)> Options = nullptr) {
    pvsim::ProbeOptions o;
    o.Dir = Folder.Path();
    o.Name = Name;
    o.Class = Class;
    o.RestartMs = 50;
    if (Options) Options(o);
    std::string error;
    auto p = pvsim::VirtualProbe::Start(o, &error);
    EXPECT_TRUE(p) << error;
    if (!p) return nullptr;
    if (Setup) p->With([&](pvsim::ProbeModel& m) { Setup(m); });
    Probes.push_back(std::move(p));
    return Probes.back().get();
  }

  void Init() { ASSERT_EQ(PvInit(RecordEvent), 0u); }

  // Opens the probe in slot 0 and clears what the probe recorded of the open.
  void OpenFirst(pvsim::VirtualProbe* P) {
    ASSERT_EQ(PvOpenDeviceByIndex(0), 0u);
    P->With([](pvsim::ProbeModel& m) { m.ClearRecords(); });
  }

  std::vector<pvsim::RequestRecord> Requests(pvsim::VirtualProbe* P) {
    return P->With([](pvsim::ProbeModel& m) {
      return std::vector<pvsim::RequestRecord>(m.Requests().begin(), m.Requests().end());
    });
  }

  ScopedHome Home;
  TempDir Folder;
  std::unique_ptr<ScopedEnv> Env;
  std::vector<std::unique_ptr<pvsim::VirtualProbe>> Probes;
};
