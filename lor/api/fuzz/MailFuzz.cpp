// libFuzzer harness over the update mails as a device sends them: every reader and the
// trace must stay inside the mail whatever its length and contents claim. The first
// byte picks the protocol version the mail is read for.
#include <cstddef>
#include <cstdint>

#include "LorMail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static const uint16_t kVersions[] = {0, 0x1FF, 0x200, 0x300};
  const uint16_t version = kVersions[Data[0] & 3];
  const uint8_t* mail = Data + 1;
  const size_t length = Size - 1;
  lor::TraceMail(version, mail, length);
  lor::DeviceVersion v;
  lor::ReadDeviceVersion(mail, length, &v, Data[0] & 4);
  lor::SlotInfo s;
  lor::ReadDeviceInfo(mail, length, &s);
  lor::ReadMapInfo(mail, length, &s);
  uint8_t status;
  uint16_t crc;
  lor::ReadStatus(mail, length, &status);
  lor::ReadBlockCrc(version, mail, length, &status, &crc);
  lor::TrimLabel(v.Label + s.Label);
  return 0;
}
