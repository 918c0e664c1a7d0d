/*
 * Prepares and bounds a download made by an outside tool, while starting and watching the process
 * is left to the caller. CurrentDownloadSettings gathers a plain settings struct, and PlanWget
 * turns it, with a file name and two paths, into arguments, environment, configuration text and
 * log lines, or into an Error. Nothing is kept between calls, so settings are read afresh each
 * time. Credentials travel only in the configuration text, which must be written to the given path
 * before the tool starts. The remaining functions find the private folder, read the tool's output
 * and word its failures.
 */
#include "UpdateDownload.h"

#include "SafeFile.h"

#include <QFile>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "InstallerCopy.h"
#include "PrivateFolder.h"
#include "SealedSecret.h"
#include "UpdateList.h"
#include "Win32Error.h"
#include "ZvPreferences.h"
#include "ZvStore.h"

namespace {
// The fixed name of the download folder (in the user's cache folder).
const char kDownloadFolderName[] = "{6C1F3A52-9E0B-4D7E-A8B4-2F5D0C93E71A}";

std::unique_ptr<SettingsFile> Store() { return OpenUserStore(kStoreOrganization); }

// A value for the configuration file: one line, kept as it is.
bool ConfigValueFits(const QString& Value) { return !Value.contains('\n') && !Value.contains('\r'); }
}  // namespace

DownloadSettings CurrentDownloadSettings() {
  DownloadSettings s;
  s.Proxy = ZvPreferences.UpdateProxy;
  s.Address = ZvPreferences.ProxyAddress;
  s.Port = ZvPreferences.ProxyPort;
  s.Name = ZvPreferences.ProxyName;
  s.Password = ZvPreferences.ProxyPassword;
  std::unique_ptr<SettingsFile> store = Store();
  // A sealed address that can't be opened leaves ServerUrl empty, and PlanWget then reports it as
  // "No update server is set." with Unset.
  std::string sealed = store->value("Update/ServerUrl").toString().toStdString(), plain;
  if (UnsealSecret(sealed, &plain)) s.ServerUrl = QString::fromStdString(plain);
  s.ServerCaFile = store->value("Update/ServerCaFile").toString();
  return s;
}

bool StoreServerUrl(const QString& Url) {
  std::string sealed = SealSecret(Url.toStdString());
  // An empty address may be stored, which clears the setting, so an empty seal counts as a failure
  // only for a non-empty one. Returning here leaves the old value in the store.
  if (!Url.isEmpty() && sealed.empty()) return false;
  std::unique_ptr<SettingsFile> store = Store();
  store->setValue("Update/ServerUrl", QString::fromStdString(sealed));
  return SyncUserStore(*store) == 0;
}

QString ProxyText(const DownloadSettings& S, bool ShowName) {
  if (S.Proxy == 0 || S.Address.isEmpty()) return {};
  QString text = "http://";
  if (ShowName && !S.Name.isEmpty()) text += S.Name + "@";
  text += S.Address;
  if (S.Port) text += ":" + QString::number(S.Port);
  return text;
}

QString FindProgram(const QString& Name, const QProcessEnvironment& Env, uint32_t* Error) {
  // Stays "not found" until a candidate exists but fails the access test; the search still goes
  // on, as a later folder may hold one that runs.
  int err = ENOENT;
  for (const QString& folder : Env.value("PATH").split(':')) {
    // An empty PATH element, which a usual search takes as the current folder, is dropped here
    // along with relative ones.
    if (!folder.startsWith('/')) continue;
    const QByteArray path = QFile::encodeName(folder + '/' + Name);
    struct stat st;
    // Folders are skipped explicitly because X_OK also succeeds on a folder that may be searched.
    if (stat(path.constData(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (access(path.constData(), X_OK) == 0) return QFile::decodeName(path);
    err = errno;
  }
  *Error = Win32FromErrno(err);
  return {};
}

uint32_t StartFailureCode(const QString& ErrorText) {
  int found = 0, length = 0;
  for (int e = 1; e < 256; ++e) {
    const QString words = QString::fromLocal8Bit(std::strerror(e));
    // The longest matching words win, so an error whose words merely end another's can't hide it.
    // Numbers without words of their own read "Unknown error" and are passed over.
    if (words.size() > length && ErrorText.endsWith(words) && !words.startsWith("Unknown error")) {
      found = e;
      length = int(words.size());
    }
  }
  return found ? Win32FromErrno(found) : uint32_t(win32::kFunctionFailed);
}

QString RemoteAddress(const DownloadSettings& S, const QString& File) {
  QUrl base(S.ServerUrl);
  base.setUserInfo(QString());
  return base.toString() + "Zv4/" + File;
}

WgetJob PlanWget(const DownloadSettings& S, const QString& File, const QString& OutputPath,
                 const QString& ConfigPath, const QProcessEnvironment& Base) {
  WgetJob job;
  QString why;
  if (!IsPlainFileName(File, &why)) {
    job.Error = why;
    return job;
  }
  QUrl server(S.ServerUrl);
  if (S.ServerUrl.isEmpty() || !server.isValid() || server.host().isEmpty()) {
    job.Error = "No update server is set.";
    job.Unset = true;
    return job;
  }
  QString config;
  // Adds one line to the configuration text. An empty value writes no line; a line break would
  // begin a second directive, so it sets the error that ends the plan below.
  auto add = [&](const char* Key, const QString& Value) {
    if (Value.isEmpty()) return;
    if (!ConfigValueFits(Value)) {
      job.Error = QString("The setting for %1 holds a line break.").arg(Key);
      job.Unset = true;
      return;
    }
    config += QString("%1 = %2\n").arg(Key, Value);
  };
  // Decoded, since the configuration file takes plain text: "%40" becomes "@". A "%0A" becomes a
  // real line break here, which add then refuses.
  add("user", server.userName(QUrl::FullyDecoded));
  add("password", server.password(QUrl::FullyDecoded));
  const QString proxy = ProxyText(S, false);
  if (!proxy.isEmpty()) {
    add("proxy_user", S.Name);
    add("proxy_password", S.Password);
  }
  add("ca_certificate", S.ServerCaFile);
  if (!job.Error.isEmpty()) return job;
  job.Config = config;

  // The tool answers a challenge from any host it is redirected to with the account: with
  // an account it follows no redirect, so the account goes to the configured server only.
  const bool account = !server.userName().isEmpty() || !server.password().isEmpty();
  // Bounded by the tool itself too: a host that never answers ends its run in minutes.
  const QStringList bounds = {QString("--dns-timeout=%1").arg(kToolConnectSeconds),
                              QString("--connect-timeout=%1").arg(kToolConnectSeconds),
                              QString("--read-timeout=%1").arg(kToolReadSeconds), QString("--tries=%1").arg(kToolTries)};
  job.Args << "--server-response";
  if (S.Proxy == 0) job.Args << "--no-proxy";
  if (account) job.Args << "--max-redirect=0";
  job.Args << bounds;
  job.Args << "--config=" + ConfigPath << "--output-document=" + OutputPath << RemoteAddress(S, File);
  // Built apart from Args so that the log omits the configuration file's path; a new option has to
  // be added in both places.
  job.CommandLine = "wget --server-response " + QString(S.Proxy == 0 ? "--no-proxy " : "") +
                    QString(account ? "--max-redirect=0 " : "") + bounds.join(' ') + " --output-document=\"" +
                    OutputPath + "\" \"" + RemoteAddress(S, File) + "\"";
  job.ProxyLog = ProxyText(S, true);

  job.Env = Base;
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY"})
    job.Env.remove(name);
  if (!proxy.isEmpty())
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy"}) job.Env.insert(name, proxy);
  // The tool reads no configuration but the private one, and nothing in its output is
  // translated (the progress parser reads it).
  job.Env.remove("WGETRC");
  job.Env.insert("LC_ALL", "C");
  return job;
}

int OpenDownloadFolder(QString* Path) {
  // The user's own cache folder, not the shared temporary folder: there another user could
  // make the fixed name first and so keep every update out.
  const QByteArray cache = qgetenv("XDG_CACHE_HOME"), home = qgetenv("HOME");
  QByteArray base;
  // A relative XDG_CACHE_HOME is ignored in favour of HOME; with neither absolute there is no
  // folder, and the answer is -1 without a line on stderr.
  if (cache.startsWith('/'))
    base = cache;
  else if (home.startsWith('/'))
    base = home + "/.cache";
  else
    return -1;
  const std::string dir = base.toStdString() + "/" + kDownloadFolderName;
  std::string real, why;
  int err = 0;
  const int fd = OpenPrivateFolder(dir, &real, &why, &err);
  if (fd < 0) {
    std::fprintf(stderr, "The download folder %s is refused: %s.\n", dir.c_str(),
                 why.empty() ? std::strerror(err) : why.c_str());
    return -1;
  }
  if (Path) *Path = QFile::decodeName(QByteArray::fromStdString(real));
  return fd;
}

QString DownloadFolder() {
  QString dir;
  const int fd = OpenDownloadFolder(&dir);
  if (fd < 0) return {};
  ::close(fd);
  return dir;
}

QString DownloadPath(const QString& File) {
  const QString dir = DownloadFolder();
  return dir.isEmpty() ? QString() : dir + "/" + File;
}

bool WritePrivateFile(const QString& Path, const QByteArray& Text) {
  // Through the one file writer: a private new file (0600) renamed over the name, no link
  // followed; a failed write leaves nothing of it.
  safefile::FileWriter::Options how;
  how.NewMode = 0600;
  return safefile::ReplaceFile(QFile::encodeName(Path).toStdString(),
                               std::string_view(Text.constData(), size_t(Text.size())), how) == 0;
}

// With a full row of fifty dots, the word after it is the progress: the row followed by " 42%
// 1.2M" gives "42% of" File. Otherwise the number before the first "%" is used.
QString ProgressText(const QString& Collected, const QString& File) {
  static const QString dots = ".......... .......... .......... .......... ..........";
  int at = Collected.indexOf(dots);
  if (at >= 0) {
    QString rest = Collected.mid(at + dots.size() + 1);
    if (!rest.startsWith('%')) {
      int blank = rest.indexOf(' ');
      if (blank < 0)
        rest.clear();
      else if (blank > 0)
        rest.truncate(blank);
      rest.replace('\r', ' ').replace('\n', ' ');
      return QString("%1 of %2 completed").arg(rest.trimmed(), File);
    }
  }
  int percent = Collected.indexOf('%');
  // Ensures that the three characters taken below exist. In "... 7%" they are ". 7"; the dot is
  // dropped and 7 remains. Text that is no number shows as 0.
  if (percent < 4) return {};
  QString digits = Collected.mid(percent - 3, 3);
  if (digits.startsWith('.')) digits.remove(0, 1);
  bool ok = false;
  uint value = digits.trimmed().toUInt(&ok);
  return QString("%1% of %2 completed").arg(ok ? value : 0).arg(File);
}

// An exact name match selects the list's 1048576 bytes; any other name gets the installer's
// 536870912.
qint64 DownloadLimit(const QString& File, const QString& ListFile) {
  return File == ListFile ? qint64(kMaxUpdateListSize) : qint64(kMaxInstallerSize);
}

qint64 DownloadTimeLimitMs(const QString& File, const QString& ListFile) {
  return File == ListFile ? kListTimeLimitMs : kInstallerTimeLimitMs;
}

QString TimeLimitLine(const QString& File, qint64 LimitMs) {
  // Divided as a double, so 120000 ms reads "120" and 1500 ms reads "1.5".
  return QString("The download of %1 stopped: it did not end within its time limit of %2 seconds.")
      .arg(File, QString::number(double(LimitMs) / 1000.0));
}

void BoundedDownloadProcess::setupChildProcess() {
  // Runs in the child between fork and exec: async-signal-safe calls only.
  ::signal(SIGXFSZ, SIG_IGN);
  // The ignored signal stays ignored across exec, so the tool sees a failed write instead of being
  // killed. If the limit can't be read or set, the child exits with 127 and the tool never runs
  // unbounded.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
  // For a Limit of 1048576 the file may grow to 1048577 bytes, the extra byte OversizeLine looks
  // for. Only the soft limit is changed, and only downwards.
  const rlim_t most = rlim_t(Limit) + 1;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) limit.rlim_cur = most;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
}

QString OversizeLine(const QString& Path, const QString& File, qint64 Limit) {
  struct stat st {};
  // A file of exactly Limit bytes passes. A missing file also gives an empty text, so that answer
  // doesn't prove that the download succeeded.
  if (::lstat(QFile::encodeName(Path).constData(), &st) != 0 || st.st_size <= Limit) return {};
  return QString("The download of %1 stopped: it passed its size limit of %2 bytes.").arg(File).arg(Limit);
}
