// The port's stable name: a symbolic link "COM<n>" to its pseudo-terminal in the private
// folder $XDG_RUNTIME_DIR/qel (mode 0700, this user's own). A link is only ever replaced
// when it is stale (its target is gone) and only removed while it still points at the
// terminal it was made for, so one port never takes or removes another's name.
#pragma once

#include "KernelStandIn.h"

#include <string>

namespace usbser {

// The folder, created 0700 when missing; "" with *error when it is not this user's own
// directory with mode 0700 (checked with lstat) or $XDG_RUNTIME_DIR is not set.
std::string ComLinkFolder(std::string *error);

std::string ComLinkName(uint32_t portNumber);  // "COM<n>"

// Makes folder/COM<n> -> target. StatusSuccess when made, or present already for this
// target; StatusObjectNameCollision when a live link of another target holds the name.
NtStatus CreateComLink(const std::string &folder, uint32_t portNumber, const std::string &target);

// Removes folder/COM<n> when it points at target; true when removed.
bool RemoveComLink(const std::string &folder, uint32_t portNumber, const std::string &target);

// Takes the name COM<n> for this process: an exclusive lock on folder/COM<n>.lock (made
// 0600, never followed through a link), held until the descriptor is closed or the process
// ends. The descriptor, or -1 when another process holds the name or the file cannot be
// used. Whoever holds it owns COM<n>, its link and its control socket COM<n>.ctl.
int LockComName(const std::string &folder, uint32_t portNumber);

}  // namespace usbser
