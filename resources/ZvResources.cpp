/*
 * Registers the compiled-in pictures with Qt's resource system, once per process.
 */
#include "ZvResources.h"

#include <QtGlobal>

static void InitOnce() { Q_INIT_RESOURCE(ZvResources); }

void ZvInitResources() {
  static const bool done = (InitOnce(), true);
  (void)done;
}
