/*
 * Holds the shared module table, whose entries start out null.
 */
#include "TargetModules.h"

TargetModuleTable TargetModules{};

// Assigning a value-initialised table nulls every entry, wired ones included.
void RestoreDefaultTargetModules() { TargetModules = TargetModuleTable{}; }
