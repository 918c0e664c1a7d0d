/* Look-up in the table of built monitor images. */
#include "ZvMonitorImages.h"

const ZvMonitorImage *ZvFindMonitorImage(uint32_t Chip, uint8_t Kind)
{
  unsigned i;
  for (i = 0; i < ZvMonitorImageCount; i++) {
    if (ZvMonitorImages[i].Chip == Chip && ZvMonitorImages[i].Kind == Kind) {
      return &ZvMonitorImages[i];
    }
  }
  return 0;
}
