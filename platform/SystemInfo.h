#pragma once
// Facts about the machine and session that the Windows text takes from system calls.
#include <string>

// The workgroup or domain name of this machine: ZV_WORKSTATION_DOMAIN when set, else
// the NIS domain name; "" when there is none ("(none)").
std::string WorkstationDomain();

// The per-user application data folder ($XDG_DATA_HOME or ~/.local/share), with
// the application's sub-folder, created when missing.
std::string UserDataDir(const std::string& Application);

// The per-user runtime folder for sockets and locks: $XDG_RUNTIME_DIR/<Sub>, else
// /tmp/<Sub>-<uid>. Created with mode 0700 when missing; returns "" when it exists but
// is not a folder owned by this user with mode 0700 (checked with lstat).
std::string UserRuntimeDir(const std::string& Sub);
