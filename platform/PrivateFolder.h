#pragma once
// The one maker of the folders the suite makes for its user: the runtime folder's sockets
// and locks, the data folders, the update's downloads, the settings folders, the bus's
// services folder, the probe folder. One rule for every one of them.
//
// A folder the maker creates, and every missing folder above it, is made with mode 0700
// exactly, whatever the umask. An existing folder must be the effective user's and not a
// symbolic link, and no one else may write it: a private folder (sockets, locks, logs,
// downloads) must have mode 0700 exactly; a folder others may read (a settings folder,
// the bus's services folder, the program-folder project) must not be writable by its group
// or by others. A loose folder is refused, never repaired: the line that says so names the
// remedy.
//
// Every folder above it must belong to the user or to root and be writable by nobody else
// unless it is sticky: then no other user can rename the folder, or a folder on its way,
// and put something else in its place after the check. Links on the way to the folder's
// parent are resolved first and the folders they lead to are the ones checked; the walk
// then opens one folder after the other without following a link, so a link planted
// meanwhile is refused, not followed.
#include <string>

enum class FolderRule {
  Private,   // mode 0700 exactly
  OwnerOnly  // the user's own, writable by no one else (others may read it)
};

// Opens Path (absolute) under Rule, creating it and any missing folder above it with mode
// 0700. Returns the folder's descriptor (close-on-exec; the caller closes it), with its
// canonical path in *Real; or -1 with *Errno (EACCES for a folder the rule refuses, else
// the failed call's errno) and, only for a refusal, the reason in *Why: "it is not a folder
// of this user with mode 0700" (private), "it is writable by its group", "it belongs to
// another user (uid 1001)", "it is a symbolic link" (owner-only), or "the folder <path>
// above it is owned by another user" (or "is writable by others", "is not a folder").
int OpenUserFolder(const std::string& Path, FolderRule Rule, std::string* Real, std::string* Why, int* Errno);

// OpenUserFolder with the private rule.
int OpenPrivateFolder(const std::string& Path, std::string* Real, std::string* Why, int* Errno);

// The one line for a folder the rule refused (no end of line): "<What> <Path> is refused:
// <Why>", and for a loose folder of the user's own "; remedy: chmod go-w <Path>" (or
// "chmod 0700 <Path>" for a private one).
std::string FolderRefusedLine(const char* What, const std::string& Path, const std::string& Why);
