/*
 * Copies a downloaded installer out of the private download folder into a sealed memory file,
 * checks that copy and prepares it for launch. The descriptor from CopyDownloadedInstaller is what
 * ties the steps together: VerifyInstallerCopy checks it, MakeInstallerLaunchable lets it survive
 * an exec, and InstallerLaunchPath names it for the start. Since the steps share one sealed copy,
 * the bytes checked are the bytes run, whatever happens to the downloaded file meanwhile. The
 * caller owns the descriptor and closes it.
 */
#include "InstallerCopy.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PrivateFolder.h"
#include "SafeFile.h"
#include "SystemInfo.h"
#include "UpdateDownload.h"
#include "UpdateList.h"

namespace {

QString ErrnoText(int Code) { return QString::fromLocal8Bit(std::strerror(Code)); }

// A memory file for the copy: executable where the kernel asks that to be said.
int MemoryFile(const char* Name) {
#ifdef MFD_EXEC
  // Sealing has to be allowed at creation, or adding seals later fails. A kernel that does not
  // know MFD_EXEC answers EINVAL, and only then is the call repeated without it; other errors go
  // to the caller in errno.
  const int fd = memfd_create(Name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd >= 0 || errno != EINVAL) return fd;
#endif
  return memfd_create(Name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// Copies Size bytes from In to Out; false on a read or write failure or an early end.
bool CopyAll(int In, int Out, off_t Size) {
  char buffer[1 << 16];
  off_t left = Size;
  while (left > 0) {
    // Never asks for more than is left: 150000 bytes are read as at most 65536, 65536 and 18928.
    const ssize_t n = ::read(In, buffer, size_t(left < off_t(sizeof buffer) ? left : off_t(sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take fewer bytes than it was given, so the rest is offered again.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(Out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    left -= n;
  }
  char more;
  return ::read(In, &more, 1) == 0;  // the file did not grow meanwhile
}

// Reads by position, because CopyAll left the descriptor's offset at the end. Returns an empty
// array on failure, which the caller cannot tell from an empty file.
QByteArray ReadCopy(int Copy) {
  struct stat st;
  if (::fstat(Copy, &st) != 0 || st.st_size > kMaxInstallerSize) return {};
  QByteArray all(qsizetype(st.st_size), Qt::Uninitialized);
  qsizetype done = 0;
  while (done < all.size()) {
    const ssize_t n = ::pread(Copy, all.data() + done, size_t(all.size() - done), off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    done += n;
  }
  return all;
}

}  // namespace

// Returns a descriptor that the caller must close, or -1 with the reason in Why, which may be
// null.
int CopyDownloadedInstaller(const QString& File, QString* Why) {
  auto fail = [Why](const QString& Text) {
    if (Why) *Why = Text;
    return -1;
  };
  QString why;
  if (!IsPlainFileName(File, &why)) return fail(why);
  QString folderPath;
  const int folder = OpenDownloadFolder(&folderPath);
  if (folder < 0) return fail("There is no private download folder.");
  const QByteArray name = QFile::encodeName(File);
  // Looked at before it is opened (the one reader's opener): no link followed, and a FIFO
  // or a device is neither opened nor waited on.
  struct stat st;
  int openErr = 0;
  const int in = safefile::OpenPlainFileAt(folder, name.toStdString(), O_RDONLY, false, &st, &openErr);
  ::close(folder);
  if (in < 0) {
    if (openErr == safefile::kNotPlainFile || openErr == safefile::kIsFolder || openErr == safefile::kReplaced)
      return fail(QString("%1/%2 is not a regular file.").arg(folderPath, File));
    return fail(QString("%1/%2: %3").arg(folderPath, File, ErrnoText(openErr)));
  }
  // Checked before copying, since the whole copy is held in memory.
  if (st.st_size > kMaxInstallerSize) {
    ::close(in);
    return fail(QString("%1/%2 holds %3 bytes, more than an installer may (%4).")
                    .arg(folderPath, File)
                    .arg(qint64(st.st_size))
                    .arg(kMaxInstallerSize));
  }
  const int copy = MemoryFile(name.constData());
  if (copy < 0) {
    const int err = errno;
    ::close(in);
    return fail("No private copy of the installer can be made: " + ErrnoText(err));
  }
  // The size seen at opening is the exact length expected; a file that has since shrunk or grown
  // makes the copy fail.
  const bool copied = CopyAll(in, copy, st.st_size);
  ::close(in);
  // Sealed: from here on nobody, this process included, changes the copy's bytes.
  if (!copied || ::fchmod(copy, 0700) != 0 ||
      ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(copy);
    return fail(copied ? "The installer's copy cannot be sealed: " + ErrnoText(err)
                       : QString("%1/%2 changed while it was read.").arg(folderPath, File));
  }
  return copy;
}

// The signature is checked first, then the content against OfferedVersion, and both have to pass.
// Shown only supplies the name for messages and for the link; the bytes come from Copy.
SignatureCheck VerifyInstallerCopy(int Copy, const QString& Shown, const QString& OfferedVersion) {
  SignatureCheck check;
  auto failed = [&](const QString& Why) {
    check.Verdict = SignatureVerdict::CheckFailed;
    check.Line = Why + "\n";
    std::fputs(check.Line.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return check;
  };
  // The link the verifier opens: in the private runtime folder, named as the installer.
  std::string runtime, why;
  int err = 0;
  const int folder = OpenPrivateFolder(UserRuntimeDir("zv4-update"), &runtime, &why, &err);
  if (folder < 0) return failed("No private folder to check the installer in.");
  static unsigned serial = 0;
  // The process id and the counter keep links of parallel processes and repeated calls apart: the
  // second call in process 4321 for setup.run gives "4321-2-setup.run".
  const std::string link = std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" +
                           QFile::encodeName(QFileInfo(Shown).fileName()).toStdString();
  // Names this process by number, because "self" would mean whichever process opens the link.
  const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Copy);
  if (::symlinkat(target.c_str(), folder, link.c_str()) != 0) {
    err = errno;
    ::close(folder);
    return failed("The installer's copy cannot be named for the check: " + ErrnoText(err));
  }
  // The link has to exist only during this call and is removed whatever the verdict.
  check = VerifyInstallerSignature(QFile::decodeName(QByteArray::fromStdString(runtime + "/" + link)), Shown);
  ::unlinkat(folder, link.c_str(), 0);
  ::close(folder);
  if (!check.Valid()) return check;
  const QByteArray content = ReadCopy(Copy);
  const QString unbound =
      content.isEmpty() ? "The installer's copy cannot be read." : InstallerBindingError(content, OfferedVersion);
  if (unbound.isEmpty()) return check;
  check.Verdict = SignatureVerdict::NotBound;
  check.Line = unbound + "\n";
  std::fputs(check.Line.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  return check;
}

// Here "self" is right: the launched process inherits the descriptor under the same number, so 7
// gives "/proc/self/fd/7".
std::string InstallerLaunchPath(int Copy) { return "/proc/self/fd/" + std::to_string(Copy); }

// Call it just before the launch, as any program this process starts afterwards can inherit the
// descriptor too.
bool MakeInstallerLaunchable(int Copy) {
  const int flags = ::fcntl(Copy, F_GETFD);
  return flags >= 0 && ::fcntl(Copy, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}
