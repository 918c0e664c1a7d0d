/*
 * Holds a session's settings in private temporary copies that QSettings works on, and carries the
 * session's changes back into the user's file as edits of its text. The constructor reads the file
 * once and hands the text to Load, which sets up the live copy and the two value maps: Base, what
 * the file holds, and Start, what the session is compared against. Sync turns the live copy into
 * text, compares its values with Start, then reads the file again under a lock and edits it, or
 * writes a separate file beside it when it cannot be edited. The status and message methods only
 * report what the last read and Sync left in the members.
 */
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

// The bound itself counts as cut, since a copy that just fits cannot be told from one that was
// stopped there: with a limit of 4096, 4096 bytes give EFBIG and 4095 give 0. With no limit, or
// one that cannot be read, no copy is taken as cut.
int SettingsCopyCut(size_t Size) {
  rlimit Limit{};
  if (getrlimit(RLIMIT_FSIZE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return 0;
  return Size >= Limit.rlim_cur ? EFBIG : 0;
}

namespace {
// The private copies the settings class writes itself.
constexpr size_t kMaxCopySize = size_t(1) << 30;

using KeyValues = SettingsFile::KeyValues;

std::string Local(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

// The folder of File, made where it is missing, through the one folder maker: its
// descriptor, or -1 with the errno value (and, for a folder the rule refuses, the line).
int OpenFolderOf(const std::string& File, int* Err, std::string* Line) {
  const size_t Slash = File.rfind('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : File.substr(0, Slash);
  if (Folder[0] != '/') {  // a relative name: the working folder's, as it is
    const int Fd = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *Err = Fd < 0 ? errno : 0;
    return Fd;
  }
  std::string Real, Why;
  const int Fd = OpenUserFolder(Folder, FolderRule::OwnerOnly, &Real, &Why, Err);
  // Line stays untouched for a plain failure, so the caller then reports the errno value instead.
  if (Fd < 0 && !Why.empty()) *Line = FolderRefusedLine("the folder", Folder, Why);
  return Fd;
}

std::string BaseName(const std::string& File) {
  const size_t Slash = File.rfind('/');
  return Slash == std::string::npos ? File : File.substr(Slash + 1);
}

// A name beside Path that no earlier session used: "<file>.session-N".
QString FreeBesideName(const QString& Path, int From = 1) {
  // Anything found under the name, not just a plain file, makes it taken. The name is not
  // reserved: another process may create it before it is written, which Sync handles by refusing
  // to replace and asking again.
  for (int N = From;; ++N) {
    const QString Name = Path + ".session-" + QString::number(N);
    if (safefile::Lookup(Local(Name)) == safefile::Kind::Missing) return Name;
  }
}
}  // namespace

// The private folder of the settings class's copies: each copy is a new file, so the
// settings class never answers from what it remembers of an earlier one.
struct SettingsFile::Scratch {
  // Removed with its contents when Scratch goes. SettingsFile declares Work before Current, so the
  // live QSettings is destroyed first, while its folder still exists.
  QTemporaryDir Dir;
  int Count = 0;
  const char* Codec = nullptr;

  // Returns an object even when the copy could not be written, so Current is not left null; the
  // caller has to look at Err before relying on the values.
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
    // The name has to be taken while S lives, because the next lines destroy it before its file is
    // read.
    const QString File = S->fileName();
    const int Broken = S->status() == QSettings::AccessError ? EIO : 0;
    S.reset();
    int Err = Broken ? Broken : safefile::ReadFile(Local(File), kMaxCopySize, Out);
    // QSettings reports a write cut by the file-size limit as done, so the length of the copy is
    // the only sign of it.
    if (!Err) Err = SettingsCopyCut(Out->size());
    QFile::remove(File);
    // A copy that does not exist counts as an empty text, not as a failure.
    return Err == ENOENT ? (Out->clear(), 0) : Err;
  }
  // The values of Text as the settings class reads them.
  KeyValues Values(const std::string& Text) {
    KeyValues Out;
    IniKeysOf(Text, &Out, Codec);
    return Out;
  }
};

QString SettingsFile::UserStorePath(const QString& Organization, const QString& Application) {
  QString Folder = qEnvironmentVariable("XDG_CONFIG_HOME");
  // An unset or relative XDG_CONFIG_HOME falls back to HOME. Organization "A" with application "B"
  // gives "<folder>/A/B.ini"; with no application it gives "<folder>/A.ini".
  if (!Folder.startsWith('/')) Folder = qEnvironmentVariable("HOME") + "/.config";
  const QString Org = Organization.isEmpty() ? QString("Unknown Organization") : Organization;
  return Folder + "/" + (Application.isEmpty() ? Org : Org + "/" + Application) + ".ini";
}

SettingsFile::SettingsFile(const QString& FilePath, const char* TextCodec)
    : SettingsFile(FilePath, [&] {
        Options O;
        O.Codec = TextCodec;
        return O;
      }()) {}

SettingsFile::SettingsFile(const QString& FilePath, const Options& Opts)
    : Path(FilePath), How(Opts), Work(std::make_unique<Scratch>()) {
  // Load parses through Work, so the codec must be set before it is called.
  Work->Codec = How.Codec;
  std::string Text;
  safefile::ReadOptions Reading;
  Reading.Info = &Info;
  ReadErr = safefile::ReadFile(Local(Path), How.MaxSize, &Text, Reading);
  OverBound = ReadErr == safefile::kTooLarge;
  // Set before the next line turns a missing file into success: such a file has ReadErr 0 but no
  // status to show.
  HaveInfo = ReadErr == 0;
  if (ReadErr == ENOENT || ReadErr == ENOTDIR) ReadErr = 0;
  // The session then starts with no values, and the ReadErr that remains keeps Sync from writing
  // over the unread file.
  if (ReadErr) Text.clear();
  Load(Text);
}

SettingsFile::SettingsFile(const QString& Organization, const QString& Application, const char* TextCodec)
    : SettingsFile(UserStorePath(Organization, Application), TextCodec) {}

SettingsFile::~SettingsFile() {
  // The result is dropped here, so a caller that wants to report a failed write must call Sync
  // itself first.
  if (How.SyncAtEnd) Sync();
}

// Run by the constructor, and again by Sync after a write without a baseline; it makes Text the
// new starting point and replaces the live QSettings.
void SettingsFile::Load(const std::string& Text) {
  ReadText = Text;
  Base = Work->Values(Text);
  Start = Base;
  int Err;
  Current = Work->Open(Text, &Err);
  FormatBroken = Current->status() == QSettings::FormatError;
  // A private copy that could not be written counts as a read error, so a later Sync does not take
  // its missing values for removals.
  if (Err && !ReadErr) ReadErr = Err;
  // A file this store cannot edit whole is said at the read, with where the session's
  // values would go.
  const IniText Lines(Text);
  ReadWhy = Lines.NotText();
  ReadNoText = !ReadWhy.empty();
  for (size_t I = 0; I < Lines.Lines().size() && ReadWhy.empty(); ++I) {
    const IniLine& Line = Lines.Lines()[I];
    if (Line.What != IniLine::kEntry) continue;
    const std::vector<int> Given = Lines.LinesOf(Line.Path);
    if (Given.size() > 1)
      ReadWhy = "it gives \"" + IniShownKey(Line.Path) + "\" twice (lines " + std::to_string(Given[0] + 1) + " and " +
                std::to_string(Given[1] + 1) + ")";
  }
  if (!ReadWhy.empty() && Beside.isEmpty()) Beside = FreeBesideName(Path);
}

// Written, TakeBaseline and Load replace the object behind this reference, so it must not be kept
// across a Sync or a TakeBaseline.
QSettings& SettingsFile::Values() { return *Current; }

// Passes the live values through text and back, so that Sync compares values read from INI text on
// both sides. An empty map may also mean failure: WriteErr must be checked before the result is
// used.
KeyValues SettingsFile::Written() {
  std::string Mine;
  const int Err = Scratch::Text(std::move(Current), &Mine);
  int Copied = 0;
  Current = Work->Open(Mine, &Copied);
  if (Err || Copied) {
    WriteErr = Err ? Err : Copied;
    return {};
  }
  return Work->Values(Mine);
}

// Suppose the file holds Speed=fast and the program's field fell back to 0: Write puts 0 into the
// copy, Start records 0, and a later save of 0 is no change, so the line stays. On failure the
// result is empty; its File then does not match a real path, and UseBaseline treats all values as
// the session's.
SettingsFile::Baseline SettingsFile::TakeBaseline(const std::function<void(QSettings&)>& Write) {
  std::string Mine;
  int Err = Scratch::Text(std::move(Current), &Mine);
  int Copied = 0;
  Current = Work->Open(Mine, &Copied);
  if (Err || Copied) return {};
  std::unique_ptr<QSettings> Copy = Work->Open(Mine, &Err);
  if (Err) return {};
  Write(*Copy);
  std::string Text;
  if (Scratch::Text(std::move(Copy), &Text)) return {};
  return Baseline{Path, ReadText, Work->Values(Text), Beside};
}

void SettingsFile::UseBaseline(const Baseline& B) {
  HasBaseline = true;
  if (B.File != Path) {
    // The values came from another file: all of them are this session's.
    Start.clear();
    return;
  }
  ReadText = B.Text;
  Start = B.Start;
  Base = Work->Values(ReadText);
  if (!B.Beside.isEmpty()) Beside = B.Beside;
}

// Sets Start back to what the file holds, so a different value from the program counts as a
// change. Call it after UseBaseline, which overwrites Start.
void SettingsFile::Refuse(const QString& Key) {
  if (Base.contains(Key))
    Start.insert(Key, Base.value(Key));
  else
    Start.remove(Key);
}

QMap<QString, std::string> SettingsFile::Refusals() const { return IniText(ReadText).Refusals(); }

int SettingsFile::Sync() {
  Remark.clear();
  Both.clear();
  BothLists.clear();
  NotMergedWhy.clear();
  EditWhy.clear();
  DidWrite = false;
  if (ReadErr) return WriteErr = ReadErr;  // never written over unread
  WriteErr = 0;
  const KeyValues Now = Written();
  if (WriteErr) return WriteErr;
  bool Same = Now.size() == Start.size();
  // QMap iterates in key order, so with equal sizes the two maps can be walked side by side.
  for (auto N = Now.cbegin(), S = Start.cbegin(); Same && N != Now.cend(); ++N, ++S)
    Same = N.key() == S.key() && SameIniValue(N.value(), S.value());
  // Unchanged values still go on to the edit when the file had text at the read and has since
  // disappeared.
  if (Same && (ReadText.empty() || safefile::Lookup(Local(Path)) != safefile::Kind::Missing)) return 0;

  // Applied to the file as it is now, under its lock.
  const std::string File = Local(Path);
  FolderLine.clear();
  int Err = 0;
  const int Folder = OpenFolderOf(File, &Err, &FolderLine);
  if (Folder < 0) return WriteErr = Err;
  struct FolderCloser {
    int Fd;
    ~FolderCloser() { close(Fd); }
  } Closer{Folder};
  const std::string Name = BaseName(File);
  safefile::FileLock Lock;
  // Taken before the file is read again and held until it is replaced, so that no other holder of
  // the lock can write between the two. The folder comes first because the lock file lies in it.
  if ((Err = Lock.Take(File))) return WriteErr = Err;
  std::string Disk;
  struct stat DiskInfo {};
  safefile::ReadOptions Reading;
  Reading.Info = &DiskInfo;
  Err = safefile::ReadFile(File, How.MaxSize, &Disk, Reading);
  const bool OnDisk = Err == 0;
  if (Err == ENOENT) Err = 0, Disk.clear();
  if (Err) return WriteErr = Err;
  if (How.OwnOnly && OnDisk && Disk != ReadText) {
    // A file that another user put there, or that others may change, is not merged into
    // the user's own: the text this program read, with its edit, replaces it.
    NotMergedWhy = safefile::ForeignFileReason(DiskInfo);
    if (NotMergedWhy.empty() && HaveInfo && DiskInfo.st_uid != Info.st_uid)
      NotMergedWhy = "its owner changed from uid " + std::to_string(Info.st_uid) + " to uid " +
                     std::to_string(DiskInfo.st_uid);
    // With the read text in place of the disk's, the edit finds no outside changes to merge.
    if (!NotMergedWhy.empty()) Disk = ReadText;
  }
  const IniEdit Edit = EditIniText(Disk, ReadText, Start, Now, How.Codec);
  if (!Edit.Changed) return 0;
  safefile::FileWriter::Options Writing;
  Writing.Sync = true;
  Writing.NewMode = How.NewMode;
  if (!Edit.Fault.empty()) {
    // The file stays as it is; this session's values go beside it, into a file of its own.
    EditWhy = Edit.Fault;
    std::string Whole;
    if ((Err = IniTextOf(Now, &Whole, How.Codec))) return WriteErr = Err;
    if (Beside.isEmpty()) Beside = FreeBesideName(Path);
    for (int Tries = 0; Tries < 100; ++Tries) {
      // The first write must not replace a file that appeared under the chosen name; once this
      // object has made its file, later Syncs replace it.
      Writing.NoReplace = !BesideMade;
      Err = safefile::ReplaceFileAt(Folder, BaseName(Local(Beside)), Whole, Writing, &Remark);
      if (Err != EEXIST) break;
      Beside = FreeBesideName(Path);
    }
    if (Err) return WriteErr = Err;
    BesideMade = true;
    return WriteErr = kWrittenBeside;
  }
  Both = Edit.Both;
  BothLists = Edit.BothLists;
  Writing.AddMode = How.AddMode;
  if ((Err = safefile::ReplaceFileAt(Folder, Name, Edit.Text, Writing, &Remark))) return WriteErr = Err;
  Lock.Release();
  DidWrite = true;
  // Start must be Now here, not the values of the written text: a key another process added is not
  // in Now, and having it in Start would make the next Sync see it as removed.
  if (HasBaseline) {
    // The program writes its fields again at the next save: what it wrote now is the base.
    ReadText = Edit.Text;
    Base = Work->Values(ReadText);
    Start = Now;
  } else {
    const QString Kept = Beside;
    Load(Edit.Text);
    if (ReadWhy.empty()) Beside = Kept;
  }
  return 0;
}

uint32_t SettingsFile::Status() const {
  // Values saved beside the file do not count as a failure here.
  if (ReadErr || (WriteErr && WriteErr != kWrittenBeside)) return uint32_t(win32::kAccessDenied);
  return FormatBroken ? uint32_t(win32::kInvalidData) : 0u;
}

std::string SettingsFile::StartLine(const char* What) const {
  if (ReadErr || ReadWhy.empty()) return {};
  const std::string Name = Local(Path), Where = Local(Beside);
  if (ReadNoText)
    return std::string("WARNING: ") + What + " " + Name + " cannot be edited (" + ReadWhy +
           "): it is left as it is, and this session's values will be saved in " + Where + ".";
  // The reason starts with "it " in this case; dropping three characters lets the file name be the
  // subject, as in "NAME gives ... twice".
  return std::string("WARNING: ") + What + " " + Name + " " + ReadWhy.substr(3) +
         ": should this session change it, the file is left as it is and this session's values will be saved in " +
         Where + ".";
}

// A failure returns at once with its own line, the read error first; the notes below are gathered
// only when nothing failed.
std::string SettingsFile::Line(const char* What) const {
  const std::string Name = Local(Path);
  if (ReadErr) return std::string("Cannot read ") + What + " " + Name + ": " + safefile::FailureText(ReadErr);
  if (WriteErr == kWrittenBeside)
    return std::string("Cannot edit ") + What + " " + Name + " (" + EditWhy + "): it is left as it is; " +
           "this session's values were saved in " + Local(Beside) + (Remark.empty() ? "" : " (" + Remark + ")");
  if (WriteErr && !FolderLine.empty()) return std::string("Cannot write ") + What + " " + Name + ": " + FolderLine;
  if (WriteErr) return std::string("Cannot write ") + What + " " + Name + ": " + safefile::FailureText(WriteErr);
  std::string Out;
  const auto Add = [&](const std::string& L) { Out += (Out.empty() ? "" : "\n") + L; };
  if (!NotMergedWhy.empty())
    Add(Name + " was replaced since it was read (" + NotMergedWhy +
        "): it is not merged into this session's values, which replace it.");
  for (const QString& Key : Both)
    Add(Name + ": \"" + IniShownKey(Key) + "\" was changed there since it was read; this session's value is kept.");
  for (const QString& List : BothLists)
    Add(Name + ": \"" + IniShownKey(List) + "\" was changed there since it was read; it now holds the entries of both.");
  if (!Remark.empty()) Add(std::string("Wrote ") + What + " " + Name + ": " + Remark);
  return Out;
}
