// The hooks towards other subsystems start empty: every user of them has a default.
#include "SdbSeams.h"
SdbHooks g_SdbHooks;
