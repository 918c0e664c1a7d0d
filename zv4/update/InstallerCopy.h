#pragma once
// The installer that runs is the one that was verified. A downloaded installer is read once,
// through the download folder's descriptor and without following a link, into a private
// copy: a memory file of this process, sealed against any change. The signature and the
// binding are checked on that copy, and the copy is what the frame starts at exit, through
// its descriptor ("/proc/self/fd/<n>", argument vector as ever): whoever can reach the
// download folder's path may swap the file there, but not what was checked.
#include <QString>

#include <string>

#include "UpdateSignature.h"

// The largest installer taken (it is held in memory until it runs).
constexpr long long kMaxInstallerSize = 512ll << 20;

// The private copy of the downloaded File (a plain name in the download folder): a regular
// file of at most kMaxInstallerSize bytes, copied whole into a sealed memory file of mode
// 0700. Its descriptor (close-on-exec), or -1 with the reason in one line in *Why.
int CopyDownloadedInstaller(const QString& File, QString* Why);

// The signature check and the binding to OfferedVersion, both on the copy; Shown names
// the installer in the lines written (the download's path). The verifier reads the copy
// through a link, named as the installer (its extension tells the file's kind), in the
// private runtime folder "zv4-update", which is removed again.
SignatureCheck VerifyInstallerCopy(int Copy, const QString& Shown, const QString& OfferedVersion);

// The path by which a child started by this process runs the copy, once
// MakeInstallerLaunchable made its descriptor inheritable.
std::string InstallerLaunchPath(int Copy);
bool MakeInstallerLaunchable(int Copy);
