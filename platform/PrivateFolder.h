#pragma once
// The user's private folders (the runtime folder's sockets and locks, the update's
// downloads): one rule for every one of them, the probe folder's.
//
// The folder itself must be the effective user's, mode 0700, and not a symbolic link.
// Every folder above it must belong to the user or to root and be writable by nobody else
// unless it is sticky: then no other user can rename the folder, or a folder on its way,
// and put something else in its place after the check. Links on the way to the folder's
// parent are resolved first and the folders they lead to are the ones checked; the walk
// then opens one folder after the other without following a link, so a link planted
// meanwhile is refused, not followed.
#include <string>

// Opens Path (absolute) as a private folder, creating it and any missing folder above it
// with mode 0700. Returns the folder's descriptor (close-on-exec; the caller closes it),
// with its canonical path in *Real; or -1 with *Errno (EACCES for a folder the rule
// refuses, else the failed call's errno) and, only for a refusal, the reason in *Why: "it
// is not a folder of this user with mode 0700", or "the folder <path> above it is owned by
// another user" (or "is writable by others", "is not a folder").
int OpenPrivateFolder(const std::string& Path, std::string* Real, std::string* Why, int* Errno);
