#include "SettingsFile.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "IniText.h"
#include "PrivateFolder.h"
#include "SafeFile.h"
#include "Win32Error.h"

int SettingsCopyCut(size_t Size) {
  rlimit Limit{};
  if (getrlimit(RLIMIT_FSIZE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return 0;
  return Size >= Limit.rlim_cur ? EFBIG : 0;
}

namespace {
// A settings file is a few kilobytes; a larger one is refused rather than read.
constexpr size_t kMaxSettingsFileSize = 4 * 1024 * 1024;
// The private copies the settings class writes itself.
constexpr size_t kMaxCopySize = size_t(1) << 30;

using KeyValues = SettingsFile::KeyValues;

bool SameValue(const QVariant& A, const QVariant& B) { return A.userType() == B.userType() && A == B; }

std::string Local(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

// The folder of File, made where it is missing, through the one folder maker: its
// descriptor, or -1 with the errno value (and, for a folder the rule refuses, the line).
int OpenFolderOf(const std::string& File, int* Err, std::string* Line) {
  const size_t Slash = File.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : File.substr(0, Slash);
  if (Folder[0] != '/') {  // a relative name: the working folder's, as it is
    const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *Err = Fd < 0 ? errno : 0;
    return Fd;
  }
  std::string Real, Why;
  const int Fd = OpenUserFolder(Folder, FolderRule::OwnerOnly, &Real, &Why, Err);
  if (Fd < 0 && !Why.empty()) *Line = FolderRefusedLine("the folder", Folder, Why);
  return Fd;
}
}  // namespace

// The private folder of the settings class's copies: each copy is a new file, so the
// settings class never answers from what it remembers of an earlier one.
struct SettingsFile::Scratch {
  QTemporaryDir Dir;
  int Count = 0;
  const char* Codec = nullptr;

  std::unique_ptr<QSettings> Open(const std::string& Text, int* Err) {
    const QString File = Dir.filePath(QString("s%1.ini").arg(++Count));
    *Err = Dir.isValid() ? safefile::ReplaceFile(Local(File), Text) : EACCES;
    auto S = std::make_unique<QSettings>(File, QSettings::IniFormat);
    S->setFallbacksEnabled(false);
    if (Codec) S->setIniCodec(Codec);
    return S;
  }
  // The text the settings class wrote for S (which is then done with).
  static int Text(std::unique_ptr<QSettings> S, std::string* Out) {
    S->sync();
    const QString File = S->fileName();
    // A format error was the text's: its lines the settings class could not read are
    // dropped, as its own writer drops them.
    const int Broken = S->status() == QSettings::AccessError ? EIO : 0;
    S.reset();
    int Err = Broken ? Broken : safefile::ReadFile(Local(File), kMaxCopySize, Out);
    if (!Err) Err = SettingsCopyCut(Out->size());
    QFile::remove(File);
    return Err == ENOENT ? (Out->clear(), 0) : Err;
  }
  // The values of Text as the settings class reads them.
  KeyValues Values(const std::string& Text) {
    int Err;
    std::unique_ptr<QSettings> S = Open(Text, &Err);
    KeyValues Out;
    for (const QString& Key : S->allKeys()) Out.insert(Key, S->value(Key));
    const QString File = S->fileName();
    S.reset();
    QFile::remove(File);
    return Out;
  }
  KeyValues Base;  // the values as last read or written
};

QString SettingsFile::UserStorePath(const QString& Organization, const QString& Application) {
  QString Folder = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!Folder.startsWith('/')) Folder = qEnvironmentVariable("HOME") + "/.config";
  const QString Org = Organization.isEmpty() ? QString("Unknown Organization") : Organization;
  return Folder + "/" + (Application.isEmpty() ? Org : Org + "/" + Application) + ".ini";
}

SettingsFile::SettingsFile(const QString& FilePath, const char* TextCodec)
    : Path(FilePath), Codec(TextCodec), Work(std::make_unique<Scratch>()) {
  Work->Codec = Codec;
  std::string Text;
  safefile::ReadOptions How;
  How.Info = &Info;
  ReadErr = safefile::ReadFile(Local(Path), kMaxSettingsFileSize, &Text, How);
  HaveInfo = ReadErr == 0;
  if (ReadErr == ENOENT || ReadErr == ENOTDIR) ReadErr = 0;
  if (ReadErr) Text.clear();
  Load(Text);
}

SettingsFile::SettingsFile(const QString& Organization, const QString& Application, const char* TextCodec)
    : SettingsFile(UserStorePath(Organization, Application), TextCodec) {}

SettingsFile::~SettingsFile() { Sync(); }

void SettingsFile::Load(const std::string& Text) {
  NotWholeWhy = Text.empty() ? std::string() : IniTextFault(Text, nullptr);
  Work->Base = Work->Values(Text);
  int Err;
  Current = Work->Open(Text, &Err);
  FormatBroken = Current->status() == QSettings::FormatError;
  if (Err && !ReadErr) ReadErr = Err;
}

QSettings& SettingsFile::Values() { return *Current; }

SettingsFile::AsRead SettingsFile::TakeAsRead(const std::function<void(QSettings&)>& Write, const QString& WrittenTo) {
  // The values as they stand, in a copy Write may change.
  std::string Mine;
  int Err = Scratch::Text(std::move(Current), &Mine);
  int Copied = 0;
  Current = Work->Open(Mine, &Copied);
  if (Err || Copied) return {};
  std::unique_ptr<QSettings> Copy = Work->Open(Mine, &Err);
  if (Err) return {};
  Write(*Copy);
  std::string Written;
  if (Scratch::Text(std::move(Copy), &Written)) return {};
  return AsRead{WrittenTo, Work->Base, Work->Values(Written)};
}

void SettingsFile::KeepAsRead(const AsRead& Values) { Keep = Values; }

int SettingsFile::Sync() {
  Remark.clear();
  if (ReadErr) return WriteErr = ReadErr;  // never written over unread
  // This object's changes, from the text the settings class makes of them.
  std::string Mine;
  int Err = Scratch::Text(std::move(Current), &Mine);
  int Copied = 0;
  Current = Work->Open(Mine, &Copied);
  if (Err || (Err = Copied)) return WriteErr = Err;
  KeyValues Now = Work->Values(Mine);
  // A value the session left as the read made it is written as the file had it.
  if (Keep.File == Path)
    for (auto It = Keep.Start.begin(); It != Keep.Start.end(); ++It) {
      const auto N = Now.find(It.key());
      const auto Read = Keep.Read.find(It.key());
      if (N != Now.end() && Read != Keep.Read.end() && SameValue(N.value(), It.value())) N.value() = Read.value();
    }
  KeyValues Changed;
  QStringList Removed;
  for (auto It = Now.begin(); It != Now.end(); ++It) {
    // A key the class read from a line without a name of its own: removing it would remove
    // its whole group.
    if (!IniKeyNameable(It.key())) continue;
    auto Was = Work->Base.find(It.key());
    if (Was == Work->Base.end() || !SameValue(Was.value(), It.value()))
      Changed.insert(It.key(), It.value());
  }
  for (auto It = Work->Base.begin(); It != Work->Base.end(); ++It)
    if (!Now.contains(It.key()) && IniKeyNameable(It.key())) Removed.append(It.key());
  if (Changed.isEmpty() && Removed.isEmpty()) return WriteErr = 0;

  // Applied to the file as it is now, under its lock.
  const std::string File = Local(Path);
  FolderLine.clear();
  const int Folder = OpenFolderOf(File, &Err, &FolderLine);
  if (Folder < 0) return WriteErr = Err;
  struct FolderCloser {
    int Fd;
    ~FolderCloser() { close(Fd); }
  } Closer{Folder};
  const size_t Slash = File.rfind('/');
  const std::string Name = Slash == std::string::npos ? File : File.substr(Slash + 1);
  safefile::FileLock Lock;
  if ((Err = Lock.Take(File))) return WriteErr = Err;
  std::string Text;
  Err = safefile::ReadFileAt(Folder, Name, kMaxSettingsFileSize, &Text);
  if (Err == ENOENT) Err = 0;
  if (Err) return WriteErr = Err;
  // A file the settings class would not write back as it stands is left as it is: the
  // changes go beside it, onto what earlier saves put there.
  std::string Target = Name;
  NotWholeWhy = Text.empty() ? std::string() : IniTextFault(Text, nullptr);
  if (!NotWholeWhy.empty()) {
    Target = Name + ".new";
    std::string Beside;
    if (safefile::ReadFileAt(Folder, Target, kMaxSettingsFileSize, &Beside) == 0) Text = Beside;
  }
  std::unique_ptr<QSettings> Merged = Work->Open(Text, &Err);
  if (Err) return WriteErr = Err;
  for (const QString& Key : Removed) Merged->remove(Key);
  for (auto It = Changed.begin(); It != Changed.end(); ++It) Merged->setValue(It.key(), It.value());
  if ((Err = Scratch::Text(std::move(Merged), &Text))) return WriteErr = Err;
  safefile::FileWriter::Options How;
  How.Sync = true;
  if ((Err = safefile::ReplaceFileAt(Folder, Target, Text, How, &Remark))) return WriteErr = Err;
  Lock.Release();
  const std::string Why = NotWholeWhy;
  Load(Text);
  NotWholeWhy = Why;
  return WriteErr = Why.empty() ? 0 : kWrittenBeside;
}

uint32_t SettingsFile::Status() const {
  if (ReadErr || WriteErr) return win32::kAccessDenied;
  return FormatBroken ? uint32_t(win32::kInvalidData) : 0u;
}

std::string SettingsFile::Line(const char* What) const {
  const std::string Name = Local(Path);
  if (ReadErr) return std::string("Cannot read ") + What + " " + Name + ": " + safefile::FailureText(ReadErr);
  if (WriteErr == kWrittenBeside)
    return std::string("Cannot write ") + What + " " + Name + " whole (" + NotWholeWhy + "): it is left as it is; " +
           "the changes went to " + Local(BesideName()) + (Remark.empty() ? "" : " (" + Remark + ")");
  if (WriteErr && !FolderLine.empty()) return std::string("Cannot write ") + What + " " + Name + ": " + FolderLine;
  if (WriteErr) return std::string("Cannot write ") + What + " " + Name + ": " + safefile::FailureText(WriteErr);
  if (!Remark.empty()) return std::string("Wrote ") + What + " " + Name + ": " + Remark;
  return {};
}
