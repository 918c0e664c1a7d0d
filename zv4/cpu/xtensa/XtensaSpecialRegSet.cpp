/*
 * Builds the default selection of special registers by starting from each table entry whose name
 * lacks the RES prefix and removing numbers by target kind.
 */
#include "XtensaSpecialRegSet.h"

#include <cstring>

#include "XtensaModule.h"
#include "XtensaSpecialRegs.h"

std::bitset<256> DefaultXtensaSpecialRegs(uint32_t Kind) {
  std::bitset<256> set;
  for (uint32_t n = 0; n < 256; ++n)
    if (std::strncmp(XtensaSpecialRegTable(n).Name, "RES", 3) != 0) set.set(n);
  auto Clear = [&](std::initializer_list<uint32_t> Numbers) {
    for (uint32_t n : Numbers) set.reset(n);
  };
  auto ClearRange = [&](uint32_t From, uint32_t To) {
    for (uint32_t n = From; n <= To; ++n) set.reset(n);
  };
  // Unknown passes both tests, so it keeps only registers that neither list removes: 4 is cleared
  // by the second list alone, yet is off for Unknown too.
  if (Kind == kXtensaUnknown || Kind == kXtensaDa14xxx) {
    Clear({40, 83, 89, 90, 91, 92, 97, 98, 227, 232});
    ClearRange(106, 111);
    ClearRange(244, 247);
  }
  if (Kind == kXtensaUnknown || Kind == kXtensaQca401x) {
    Clear({4, 12, 16, 17, 40, 83, 97, 98, 99, 182, 183, 198, 199, 214, 215, 224, 227, 231, 232,
           235, 241, 242, 243});
    ClearRange(32, 35);
    ClearRange(89, 92);
    ClearRange(106, 111);
  }
  return set;
}
