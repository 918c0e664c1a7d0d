#pragma once
// A settings file in the INI form of Qt's settings class (the per-user store, a probe's
// key), read and written through the one file helper (SafeFile.h) instead of the settings
// class's own writer, which follows a link in the file's place and waits on a pipe:
//   - the file is read whole through the bounded reader (no link followed, plain files
//     only); the settings class only ever works on private copies in a private folder;
//   - Sync writes the keys this object changed, added or removed since it read the file:
//     under a lock beside the file ("<file>.lock", the settings class's own lock name, so
//     older versions writing the same file wait for it and it for them) the file is read
//     again, those keys applied to it and the result written as a private new file renamed
//     over the name. Keys another process wrote meanwhile stay;
//   - a file that could not be read (a link, a pipe, too large, no permission) is never
//     written: its values are left as they are;
//   - a file that cannot be read whole (IniTextFault: a comment, a line without "=", a
//     group given twice ..., which the settings class would drop or change) is never
//     rewritten either: Sync writes the changes into "<file>.new" beside it, onto what
//     that file already holds, and says so (WriteError kWrittenBeside, Line);
//   - a value the program read and could not use stays as it was read (TakeAsRead);
//   - a missing folder is made by the one folder maker (PrivateFolder.h), 0700 whatever
//     the umask; a folder someone else may write is refused with one line.
// The text is the settings class's own, so other versions and programs read it as before.
#include <QMap>
#include <QSettings>
#include <QVariant>
#include <QString>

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
  // WriteError of a Sync that wrote the changes beside a file that cannot be read whole.
  static constexpr int kWrittenBeside = -1;
  using KeyValues = QMap<QString, QVariant>;
  // The values a program read, and what it writes of them right after the read.
  struct AsRead {
    QString File;      // the file the program writes them to
    KeyValues Read;    // the file's values as read
    KeyValues Start;   // the values Write put there from the fields as the read left them
  };

  // The file Path; Codec is the text codec of the file ("UTF-8"), or null for the settings
  // class's default (other characters written as escapes).
  explicit SettingsFile(const QString& Path, const char* Codec = nullptr);
  // The per-user store of Organization / Application under $XDG_CONFIG_HOME (else
  // ~/.config), where the settings class puts it.
  SettingsFile(const QString& Organization, const QString& Application, const char* Codec = nullptr);
  ~SettingsFile();  // writes what is left to write, as Sync
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  static QString UserStorePath(const QString& Organization, const QString& Application);

  // The values, as the settings class gives them; changes are written by Sync. The object
  // is replaced at each Sync that writes: take it again afterwards.
  QSettings& Values();

  // The common calls, on Values().
  QVariant value(const QString& Key, const QVariant& Default = QVariant()) { return Values().value(Key, Default); }
  void setValue(const QString& Key, const QVariant& Value) { Values().setValue(Key, Value); }
  void remove(const QString& Key) { Values().remove(Key); }
  bool contains(const QString& Key) { return Values().contains(Key); }
  QStringList allKeys() { return Values().allKeys(); }
  void clear() { Values().clear(); }

  // Taken right after a program read its fields from this object: Write puts the fields into
  // a copy of the values (never into the values), as it would at a save. The program hands
  // the result to the object it later saves through (KeepAsRead): at its Sync a key whose
  // value is still the one Write put there was left by the session as the read made it,
  // and is written as the file had it: a value the read refused (no number of its range,
  // too long, not of its kind) is kept as it was read, unless the session changed it.
  AsRead TakeAsRead(const std::function<void(QSettings&)>& Write, const QString& WrittenTo);
  // Applies to this object's Sync when it writes the file the values were taken for.
  void KeepAsRead(const AsRead& Values);
  // Why the file as read, or as found at the last Sync, cannot be read whole; empty when it
  // can (IniText.h).
  const std::string& NotWhole() const { return NotWholeWhy; }
  // The file the changes go to when this one cannot be read whole: "<file>.new".
  QString BesideName() const { return Path + ".new"; }

  // Writes this object's changes as said above. 0 or an errno value (the file helper's
  // safefile::kIsLink, kNotPlainFile ... for a name that is not a plain file); the error of
  // reading when the file could not be read.
  int Sync();
  // 0, or the errno value of reading the file (a missing file reads as empty).
  int ReadError() const { return ReadErr; }
  // The status of the file as it was read (of the descriptor read), or null when none was.
  const struct stat* ReadInfo() const { return HaveInfo ? &Info : nullptr; }
  // 0, or the errno value of the last Sync.
  int WriteError() const { return WriteErr; }
  // The Win32 error for the state: 0, 5 (the file cannot be read or written) or 13 (the
  // settings class found its format broken).
  uint32_t Status() const;
  // The file helper's remark on the last write ("it had other hard links; it was written
  // as a new file ..."), or empty.
  const std::string& Notice() const { return Remark; }
  // The line that says what went wrong with the file, or what the last write did that
  // the user should hear ("Cannot write the settings NAME: 0x5=Access is denied. (it is a
  // symbolic link ...)"), or empty. What names the file: "the settings", "the preferences".
  std::string Line(const char* What = "the settings") const;
  const QString& fileName() const { return Path; }

 private:
  struct Scratch;
  void Load(const std::string& Text);
  QString Path;
  const char* Codec;
  std::unique_ptr<Scratch> Work;
  std::unique_ptr<QSettings> Current;
  int ReadErr = 0, WriteErr = 0;
  bool FormatBroken = false;
  std::string Remark;
  std::string FolderLine;  // a settings folder the folder rule refused (PrivateFolder.h)
  std::string NotWholeWhy;
  AsRead Keep;
  struct stat Info {};
  bool HaveInfo = false;
};
