/*
 * Holds the single program-wide instance of the target event hooks.
 */
#include "TargetEvents.h"

TargetEventHooks TargetEvents;
