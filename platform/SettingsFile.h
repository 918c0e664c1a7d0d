#pragma once
// A settings file in the INI form of Qt's settings class (Zv4.ini, the per-user store, a
// probe's key): the file is its user's text, read and written through the one file helper
// (SafeFile.h) instead of the settings class's own writer, which follows a link in the
// file's place, waits on a pipe and writes the whole file anew:
//   - the file is read whole through the bounded reader (no link followed, plain files
//     only); the settings class only ever works on private copies in a private folder;
//   - Sync edits the file's text (IniText.h): only what this object's program changed
//     since it read the file is written, each on its own line; every other line stays as
//     it was. Under a lock beside the file ("<file>.lock", the settings class's own lock
//     name, so older versions writing the same file wait for it and it for them) the file
//     is read again and the same edit applied to it, so what another process wrote
//     meanwhile stays; a key both changed gets this program's value, and is named;
//   - a file that could not be read (a link, a pipe, too large, no permission) is never
//     written: its values are left as they are;
//   - where the text cannot be edited (a key this program changed is given twice, the
//     file is no text), the file is left as it is and this program's values go beside it,
//     into a file of a name no earlier session used ("<file>.session-N"), and Line says so;
//   - a missing folder is made by the one folder maker (PrivateFolder.h), 0700 whatever
//     the umask; a folder someone else may write is refused with one line.
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The settings class's writer takes a write that the file-size limit (ulimit -f) cuts short
// as done: its copy then holds the first part of the text only. A copy of Size bytes that
// reaches the limit is taken as cut: EFBIG, else 0.
int SettingsCopyCut(size_t Size);

class SettingsFile {
 public:
  // WriteError of a Sync that wrote this program's values beside a file it cannot edit.
  static constexpr int kWrittenBeside = -1;
  using KeyValues = QMap<QString, QVariant>;

  struct Options {
    const char* Codec = nullptr;    // the file's text codec ("UTF-8"), or null for the settings
                                    // class's default (other characters written as escapes)
    size_t MaxSize = 4 * 1024 * 1024;  // a larger file is refused (kTooLarge), not read
    mode_t NewMode = 0600;          // the permissions of a new file
    // A file whose text becomes commands (a project's): one that is not the user's alone
    // on disk at a Sync, or whose owner changed since the read, is not edited in place of
    // the text read: the edit is applied to the text this program read, which replaces it.
    bool OwnOnly = false;
    mode_t AddMode = 0;  // permissions added to those of the file replaced (SafeFile.h)
    bool SyncAtEnd = true;  // the destructor writes what is left to write
  };

  // What a program wrote of the values right after it read them (its fields as the read
  // left them): the base its saves are set against. A value the read refused (no number
  // of its range, too long, not of its kind) that the session left alone is then a value
  // the session did not change, and its line stays as the file has it.
  struct Baseline {
    QString File;      // the file the values were read from
    std::string Text;  // its text as read
    KeyValues Start;   // what the program wrote of them
    QString Beside;    // where this session's values go when the file cannot be edited
  };

  explicit SettingsFile(const QString& Path, const char* Codec = nullptr);
  SettingsFile(const QString& Path, const Options& How);
  // The per-user store of Organization / Application under $XDG_CONFIG_HOME (else
  // ~/.config), where the settings class puts it.
  SettingsFile(const QString& Organization, const QString& Application, const char* Codec = nullptr);
  ~SettingsFile();  // writes what is left to write, as Sync (Options::SyncAtEnd)
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  static QString UserStorePath(const QString& Organization, const QString& Application);

  // The values, as the settings class gives them; changes are written by Sync.
  QSettings& Values();

  // The common calls, on Values().
  QVariant value(const QString& Key, const QVariant& Default = QVariant()) { return Values().value(Key, Default); }
  void setValue(const QString& Key, const QVariant& Value) { Values().setValue(Key, Value); }
  void remove(const QString& Key) { Values().remove(Key); }
  bool contains(const QString& Key) { return Values().contains(Key); }
  QStringList allKeys() { return Values().allKeys(); }
  void clear() { Values().clear(); }

  // Taken right after a program read its fields from this object: Write puts the fields
  // into a copy of the values (never into the values), as it would at a save. The result
  // is the base of the object the program saves through (UseBaseline): this one, or
  // another of the same file.
  Baseline TakeBaseline(const std::function<void(QSettings&)>& Write);
  void UseBaseline(const Baseline& Base);
  // The base as it stands: after a Sync that wrote, what it wrote (the next save of the
  // program, through another object, is set against it).
  Baseline CurrentBaseline() const { return Baseline{Path, ReadText, Start, Beside}; }
  // A value of Key the program refused to keep (a command of a file that is not the user's
  // alone): whatever the program writes for it replaces what the file holds.
  void Refuse(const QString& Key);

  // The keys whose lines hold a NUL or a control character, with the reason ("holds the
  // control character \x01 (line 4)"), as read.
  QMap<QString, std::string> Refusals() const;
  // Why the file as read cannot be edited whole ("it is UTF-16 text ..."), or the keys it
  // gives twice ("it gives \"CPU/Cpu\" twice (lines 3 and 7)"); empty when none.
  const std::string& ReadFault() const { return ReadWhy; }
  // Where this program's values go when the file cannot be edited: a name no earlier
  // session used, chosen at the read ("<file>.session-1").
  const QString& BesideName() const { return Beside; }

  // Edits the file with this object's changes, as said above. 0 or an errno value (the file
  // helper's safefile::kIsLink, kNotPlainFile ... for a name that is not a plain file); the
  // error of reading when the file could not be read; kWrittenBeside.
  int Sync();
  // 0, or the errno value of reading the file (a missing file reads as empty).
  int ReadError() const { return ReadErr; }
  // Whether the file was refused as larger than Options::MaxSize (ReadError kTooLarge; a
  // private copy that the file-size limit cut gives that error too).
  bool OverSizeBound() const { return OverBound; }
  // The status of the file as it was read (of the descriptor read), or null when none was.
  const struct stat* ReadInfo() const { return HaveInfo ? &Info : nullptr; }
  // 0, or the errno value of the last Sync.
  int WriteError() const { return WriteErr; }
  // Whether the last Sync wrote a file.
  bool Wrote() const { return DidWrite; }
  // The Win32 error for the state: 0, 5 (the file cannot be read or written) or 13 (the
  // settings class found its format broken).
  uint32_t Status() const;
  // The file helper's remark on the last write ("it had other hard links; it was written
  // as a new file ..."), or empty.
  const std::string& Notice() const { return Remark; }
  // The keys (and lists) the last Sync found changed on disk since the read that it gave
  // this program's values.
  const QStringList& BothChanged() const { return Both; }
  // The lists both changed: they now hold the elements of both.
  const QStringList& BothChangedLists() const { return BothLists; }
  // Why the last Sync did not edit the file on disk but replaced it with the text read
  // (Options::OwnOnly), or empty.
  const std::string& NotMerged() const { return NotMergedWhy; }
  // The lines (joined by "\n", no end of line) that say what went wrong with the file, or
  // what the last write did that the user should hear ("Cannot write the settings NAME:
  // 0x5=Access is denied. (it is a symbolic link ...)"), or empty. What names the file:
  // "the settings", "the preferences".
  std::string Line(const char* What = "the settings") const;
  // The line for the start of a session that read a file it cannot edit whole, or empty.
  std::string StartLine(const char* What = "the settings") const;
  const QString& fileName() const { return Path; }
  // Why the last Sync could not edit the file (a key it changed given twice ...), or empty.
  const std::string& EditFault() const { return EditWhy; }
  // Whether the file read is no text this store edits (its values go beside it at a save).
  bool NoText() const { return ReadNoText; }
  // Permissions the next Sync adds to those of the file it replaces (a read-only file the
  // user chose to make writable).
  void SetAddMode(mode_t Mode) { How.AddMode = Mode; }

 private:
  struct Scratch;
  void Load(const std::string& Text);
  KeyValues Written();
  QString Path;
  Options How;
  std::unique_ptr<Scratch> Work;
  std::unique_ptr<QSettings> Current;
  std::string ReadText;
  KeyValues Base, Start;
  bool HasBaseline = false;
  int ReadErr = 0, WriteErr = 0;
  bool FormatBroken = false, DidWrite = false;
  std::string Remark;
  std::string FolderLine;  // a settings folder the folder rule refused (PrivateFolder.h)
  std::string ReadWhy, EditWhy, NotMergedWhy;
  QString Beside;
  QStringList Both, BothLists;
  struct stat Info {};
  bool HaveInfo = false;
  bool ReadNoText = false, BesideMade = false, OverBound = false;
};
