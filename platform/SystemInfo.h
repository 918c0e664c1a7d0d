#pragma once
// Facts about the machine and session that the Windows text takes from system calls.
#include <string>

// The workgroup or domain name of this machine: ZV_WORKSTATION_DOMAIN when set, else
// the NIS domain name; "" when there is none ("(none)").
std::string WorkstationDomain();

// The per-user application data folder ($XDG_DATA_HOME, else $HOME/.local/share, each only
// when it holds an absolute path), with the application's sub-folder, created with mode 0700
// when missing and taken only when the private folders' rule (PrivateFolder.h) allows it.
// Its canonical path; "" when there is no such folder of the user's own (neither variable
// set: said in one line on stderr, never a fallback in a shared folder such as /tmp), or
// when the rule refuses it (said once per folder on stderr; *Errno EACCES), or it cannot be
// made (*Errno the failed step's errno).
std::string UserDataDir(const std::string& Application, int* Errno = nullptr);

// The per-user runtime folder for sockets and locks: $XDG_RUNTIME_DIR/<Sub> when that
// variable holds an absolute path; else <cache>/zv4-runtime/<Sub> in the user's own cache
// folder ($XDG_CACHE_HOME, else ~/.cache), never a name in a shared folder such as /tmp
// that another user could take first. Created with mode 0700 when missing. Returns the
// folder's canonical path; "" when it cannot be made, or when the private folders' rule
// (PrivateFolder.h) refuses it: not a folder of this user with mode 0700, or a folder
// above it that another user owns or may write; a refused folder is named in one line on
// stderr (once per folder), and *Errno (when given) is EACCES, or the errno of the failed
// step.
std::string UserRuntimeDir(const std::string& Sub, int* Errno = nullptr);
