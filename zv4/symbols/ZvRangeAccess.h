#pragma once
// Target memory through checked ranges: what the commands, the dialogs and the remote
// requests write and read with (WriteRange, WriteRangeRaw, WriteRangeValue, ReadRange of
// the target layer, TargetMemory.h), with the checks that make the ranges
// (ParseTargetRange, CheckTargetRange: ZvAddressExpr.h). GUI thread.
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
