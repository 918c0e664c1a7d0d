// The probe's last assertion and last exception: read at every open, kept per probe in
// the user's settings store, reported once when they changed.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "PvCore.h"
#include "UserRegistry.h"

namespace pv {

namespace {

std::string ProbeKey(uint32_t Serial) {
  char key[64];
  snprintf(key, sizeof key, "Software\\Qel A/S\\Pluvo\\%08x", Serial);
  return key;
}

// The file name of an assertion: up to the first 0 or 0xFF byte, at most 12 bytes.
std::string AssertFileName(const char* File) {
  std::string name;
  for (int i = 0; i < 12 && File[i] != 0 && static_cast<uint8_t>(File[i]) != 0xFF; ++i)
    name += File[i];
  return name;
}

// Asks the probe for one of the records it keeps (a configuration block). A reply shorter
// than the record is no record: the rest would be what was put there before, kept in the
// user's store and reported as the probe's.
template <typename Record>
uint32_t AskRecord(uint32_t Id, Record* Out) {
  *Out = {};
  Out->Id = Id;
  uint32_t size = sizeof *Out;
  const uint32_t st = Exchange(kPvCmdGetConfig, nullptr, 4, &Id, &size, Out);
  if (st == kPvOk && size < sizeof *Out) return kPvLinkFailed;
  return st;
}

}  // namespace

uint32_t ReadAssertRecord() {
  DeviceRecord* r = Lib().Current;
  PvAssertRecord now;
  if (uint32_t st = AskRecord(kPvCfgAssertion, &now)) return st;

  PvAssertRecord stored{};
  stored.Id = kPvCfgAssertion;
  uint32_t index = 0;
  UserRegistry key = UserRegistry::FromKeyPath(ProbeKey(r->Serial));
  uint32_t v;
  if (key.ReadU32("AssertLine", &v)) stored.Line = static_cast<uint16_t>(v);
  if (key.ReadU32("AssertTicks", &v)) stored.Ticks = static_cast<uint16_t>(v);
  std::vector<uint8_t> file;
  if (key.ReadBinary("AssertFile", &file)) memcpy(stored.File, file.data(), std::min<size_t>(file.size(), 12));
  key.ReadU32("AssertIdx", &index);
  if (memcmp(&now, &stored, sizeof now) == 0) return 0;

  key.WriteU32("AssertLine", now.Line);
  key.WriteU32("AssertTicks", now.Ticks);
  key.WriteBinary("AssertFile", std::vector<uint8_t>(now.File, now.File + 12));
  const bool real = now.Line != 0xFFFF && now.Ticks != 0xFFFF;
  if (real) {
    if (index >= 10) index = 0;
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char line[128];
    snprintf(line, sizeof line, "%04u%02u%02u %02u:%02u:%02u %s@%u", local.tm_year + 1900u,
             local.tm_mon + 1u, static_cast<unsigned>(local.tm_mday),
             static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
             static_cast<unsigned>(local.tm_sec), AssertFileName(now.File).c_str(), now.Line);
    key.WriteString("Assert" + std::to_string(index), line);
    key.WriteU32("AssertIdx", index >= 9 ? 0 : index + 1);
  }
  key.Sync();
  if (real) {
    char name[13] = {};
    memcpy(name, now.File, 12);  // up to the first 0 byte
    RaiseMessage("Pluvo assertion %s@%d.", name, static_cast<int>(now.Line));
  }
  return 0;
}

uint32_t ReadExceptionRecord() {
  DeviceRecord* r = Lib().Current;
  PvExceptionRecord now;
  if (uint32_t st = AskRecord(kPvCfgException, &now)) return st;

  PvExceptionRecord stored{};
  stored.Id = kPvCfgException;
  UserRegistry key = UserRegistry::FromKeyPath(ProbeKey(r->Serial));
  key.ReadU32("ExValue", &stored.Value);
  key.ReadU32("ExPc", &stored.Pc);
  key.ReadU32("ExAddr", &stored.Addr);
  key.ReadU32("ExStatus", &stored.Status);
  if (memcmp(&now, &stored, sizeof now) == 0) return 0;
  key.WriteU32("ExValue", now.Value);
  key.WriteU32("ExPc", now.Pc);
  key.WriteU32("ExAddr", now.Addr);
  key.WriteU32("ExStatus", now.Status);
  key.Sync();
  if (now.Value != 0xFFFFFFFF && now.Pc != 0xFFFFFFFF)
    RaiseMessage("Pluvo exception 0x%X PC=%X ADR=%X Status=%X", now.Value, now.Pc, now.Addr,
                 now.Status);
  return 0;
}

}  // namespace pv
