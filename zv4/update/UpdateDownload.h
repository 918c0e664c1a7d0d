#pragma once
// The download through the outside download tool (wget): the settings it takes, the
// argument vector, the private configuration file that carries every credential, the
// child's environment, the private download folder, and the parsing of the tool's output.
// Plain functions; the update window runs the process.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>

// The update settings of the per-user store (group "Update") that the download needs.
struct DownloadSettings {
  QString ServerUrl;     // base address ending in "/", may carry the update account
  int Proxy = 1;         // 0 none, 1 the system's, 2 the one given here
  QString Address;       // proxy host
  uint16_t Port = 0;     // 0: none
  QString Name;          // proxy login
  QString Password;      // proxy password
  QString ServerCaFile;  // the certificates that sign the server's (empty: the system's)
};
// From ZvPreferences and the store ("ServerUrl" sealed, "ServerCaFile").
DownloadSettings CurrentDownloadSettings();
// Stores the server address sealed (never in clear); false when it cannot be sealed.
bool StoreServerUrl(const QString& Url);

// The proxy address for the child's environment: "http://" Address [":" Port]; with
// ShowName the login name and "@" stand before the address (the log line). Empty when
// Proxy is 0 or Address is empty. Passwords never appear in it.
QString ProxyText(const DownloadSettings& S, bool ShowName);

// What one run of the tool needs.
struct WgetJob {
  QString Error;             // why the download cannot start; empty otherwise
  bool Unset = false;        // the Error is a setting that is missing or unusable (no server
                             // set): nothing was tried, so nothing failed
  QString Program = "wget";  // found through PATH
  QStringList Args;
  QString Config;            // the private wgetrc's text
  QProcessEnvironment Env;
  QString CommandLine;       // for the log: no credentials
  QString ProxyLog;          // the proxy text for the log: no password
};
// The program Name as the system's program search finds it in the PATH of Env (absolute
// folders only: nothing is taken from the current folder), or empty with *Error: 2 when no
// folder holds it, 5 when the only ones found may not be run.
QString FindProgram(const QString& Name, const QProcessEnvironment& Env, uint32_t* Error);
// The system error code (as a Win32 number) of a tool that could not be started, read from
// the process object's error text, which ends with the system's own words for the error
// ("execvp: Permission denied": 5); 1627 when it names none.
uint32_t StartFailureCode(const QString& ErrorText);
// The remote address of File: the server address without its account, "Zv4/", File.
QString RemoteAddress(const DownloadSettings& S, const QString& File);
// The tool's own bounds: a name not resolved or a connection not made within
// kToolConnectSeconds, a read that brings nothing for kToolReadSeconds and at most
// kToolTries tries (its defaults are 900 s and 20 tries). Its read time-out starts again
// with every byte, so a server that trickles is ended by the download's time limit only.
constexpr int kToolConnectSeconds = 20, kToolReadSeconds = 30, kToolTries = 3;
// The most time one download may take from its start, on the host's monotonic clock,
// whatever still arrives: two minutes for the update list, an hour for an installer (512
// MiB at about 150 kB/s). Past it the tool is ended and the download has failed.
constexpr qint64 kListTimeLimitMs = 2 * 60 * 1000, kInstallerTimeLimitMs = 60 * 60 * 1000;
qint64 DownloadTimeLimitMs(const QString& File, const QString& ListFile);
// The log line of a download ended by its time limit ("The download of %1 stopped: it did
// not end within its time limit of %2 seconds.").
QString TimeLimitLine(const QString& File, qint64 LimitMs);
// Builds the run: "--server-response", "--no-proxy" for Proxy 0, "--max-redirect=0" when
// the server address carries an account (no redirect can take it to another host), the
// tool's bounds ("--dns-timeout=", "--connect-timeout=", "--read-timeout=", "--tries="),
// "--config=" ConfigPath, "--output-document=" OutputPath, the remote address. The account and the proxy login go
// into the configuration text; the proxy address into the environment only (http_proxy,
// https_proxy and ftp_proxy set, or removed when there is no proxy).
WgetJob PlanWget(const DownloadSettings& S, const QString& File, const QString& OutputPath,
                 const QString& ConfigPath, const QProcessEnvironment& Base);

// The per-user download folder: the user's cache folder ($XDG_CACHE_HOME, else ~/.cache),
// "/", a fixed folder name; never a name in the shared temporary folder, which another user
// could take first. Created with mode 0700 and accepted only under the private folders'
// rule (PrivateFolder.h): a folder of this user with that mode, every folder above it the
// user's or root's and writable by nobody else unless sticky (a refused one is named in one
// line on stderr). OpenDownloadFolder answers its descriptor (close-on-exec, the caller
// closes it) and its canonical path, or -1; DownloadFolder the path, or an empty text.
int OpenDownloadFolder(QString* Path);
QString DownloadFolder();
// The folder, "/", File (empty without a folder).
QString DownloadPath(const QString& File);
// Writes Text to a new file of mode 0600 (an existing file is replaced); false on failure.
bool WritePrivateFile(const QString& Path, const QByteArray& Text);

// The most bytes one download may bring: the update list's bound for the list file, the
// installer's for any other file.
qint64 DownloadLimit(const QString& File, const QString& ListFile);
// The process of the download tool, its output file bounded while it is written: in the
// child, before the tool starts, the file-size limit becomes Limit + 1 bytes (a lower limit
// of the user's stays) and the signal of that limit is ignored. A write past it fails, the
// tool says so and ends, and its file stops at Limit + 1 bytes: one byte more than a
// download may hold shows that it passed its limit, however the tool ended.
class BoundedDownloadProcess : public QProcess {
 public:
  BoundedDownloadProcess(qint64 Limit, QObject* Parent) : QProcess(Parent), Limit(Limit) {}

 protected:
  void setupChildProcess() override;

 private:
  const qint64 Limit;
};
// The log line of a download whose file at Path passed Limit ("The download of %1 stopped:
// it passed its size limit of %2 bytes."), or an empty text.
QString OversizeLine(const QString& Path, const QString& File, qint64 Limit);

// Removes every CR and takes the complete lines (up to each LF) off the front of
// Collected. An LF at the start is dropped. For each line, Each(line) runs while the line
// still heads Collected.
template <typename F>
void TakeToolLines(QString& Collected, F Each) {
  Collected.remove('\r');
  int lf;
  while ((lf = Collected.indexOf('\n')) >= 0) {
    if (lf > 0) Each(Collected.left(lf));
    Collected.remove(0, lf + 1);
  }
}
// The progress text of the collected output of the tool for File, or an empty text.
QString ProgressText(const QString& Collected, const QString& File);
