#pragma once
// The one way the suite writes a file. Files are written in folders the user does not
// always own alone (a team's project folder, an unpacked archive), so a name there may
// have been planted by somebody else:
//   - a link under the name is never followed, for reading or writing;
//   - only a plain file is read or appended to (a pipe or a device is not waited on);
//   - a file is replaced by writing a private new file (created here, of a name nobody can
//     guess, mode 0600 while written) in the same folder and renaming it over the name, so
//     the old file (and whatever other names it has) is never written through, and a
//     failed write leaves the old file as it was;
//   - whether a name exists is decided without following a link (lstat).
// Plain POSIX (no Qt): every library of the suite can use it. Errors are errno values;
// FileErrorText words them for a message line.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace safefile {

// The errno values the helper gives besides the system's own.
enum : int {
  kIsLink = ELOOP,              // the name is a symbolic link (never followed)
  kLinkLoop = EMULTIHOP,        // the name's links loop (or chain deeper than the system follows):
                                // the system's ELOOP where links are followed
  kNotPlainFile = EMEDIUMTYPE,  // the name is a pipe, a device or a socket
  kIsFolder = EISDIR,           // the name is a folder
  kTooLarge = EFBIG,            // a file larger than the reader's bound
  kOtherLinks = EMLINK,         // (append) the file has other hard links
  kReplaced = ESTALE,           // the name was given another file between the look and the open
  kNotOwn = EPERM,              // (ReadOptions::Foreign) the file is not the user's alone
};

// What a name is, decided with lstat.
enum class Kind { Missing, File, Link, Folder, Other, Unknown };
Kind Lookup(const std::string& Path);

// The text for an error of this helper, for a line "Cannot write NAME: <text>" ("it is a
// symbolic link, which is not followed", "Permission denied" ...).
std::string FileErrorText(int Err);
// "0x5=Access is denied. (it is a symbolic link, which is not followed)": the Win32 number
// and text of an error, with the helper's own reason where it has one, for message lines.
std::string FailureText(int Err);
// The Win32 error number for it (a link, a pipe or a folder: access denied; too large: 223).
uint32_t Win32FromFileError(int Err);

// Splits Path into its folder ("." for a bare name) and its last component; false when
// the last component is empty, "." or "..".
bool SplitPath(const std::string& Path, std::string* Folder, std::string* Name);

// Reads the plain file Path (a link is not followed) of at most Limit bytes into *Out.
// Returns 0 or an errno value: ENOENT, kIsLink, kNotPlainFile, kTooLarge, ...
int ReadFile(const std::string& Path, size_t Limit, std::string* Out);
// The same for the file Name of an open folder.
int ReadFileAt(int Dir, const std::string& Name, size_t Limit, std::string* Out);

// The one reader of a file whose name comes from outside (a project's file, debug
// information, a source file, a command's argument, a log another program wrote): only a
// plain file is read, and a name is looked at before it is opened. The name is taken first
// without opening what it names (O_PATH: no device's driver, no pipe's other end, sees it);
// a pipe, a device, a socket or a folder is refused there (kNotPlainFile, kIsFolder), never
// opened, waited on nor read without end. Only then is that very file opened (through the
// descriptor of the look, without waiting), and the opened file is checked against the look
// (kReplaced when the name was given another file meanwhile). It is read up to a bound.
struct ReadOptions {
  // A link is followed (files of a source tree, a load set's image); a file that is the
  // program's own (a project file, a settings file) refuses it (kIsLink).
  bool FollowLink = false;
  // A file larger than the bound is read up to it, with *Cut set, instead of refused.
  bool CutAtLimit = false;
  bool* Cut = nullptr;
  // The status of the file that was read (of the very descriptor read, not of the name);
  // of the file refused with kNotOwn too.
  struct stat* Info = nullptr;
  // A file whose text becomes commands run for the user (a script): when set, a file that
  // is not the user's alone (ForeignFileReason of the descriptor, before anything is read)
  // is refused with kNotOwn, the reason here.
  std::string* Foreign = nullptr;
};
int ReadFile(const std::string& Path, size_t Limit, std::string* Out, const ReadOptions& How);
// Opens Path for a reader that takes the file in steps (a memory image loaded piece by
// piece), as ReadFile does: without waiting, a plain file only (the descriptor waits again
// once it is known to be one), a link followed only when asked. The descriptor
// (close-on-exec; the caller closes it) with the file's status in *Info (when not null), or
// -1 with *Err. The caller bounds what it reads by the size in *Info.
int OpenPlainFile(const std::string& Path, bool FollowLink, struct stat* Info, int* Err);
// The same for the name Name of the open folder Dir (AT_FDCWD: Name is a path), opened
// with Flags (O_RDONLY, O_WRONLY | O_APPEND, O_RDWR). Create: a missing name becomes a new
// plain file of mode Mode (made here, never through a link). The one opener of the files
// the suite reads, appends to and locks.
int OpenPlainFileAt(int Dir, const std::string& Name, int Flags, bool FollowLink, struct stat* Info, int* Err,
                    bool Create = false, mode_t Mode = 0600);
// The reason a file could not be read: FileErrorText, but "it is not a plain file (a pipe,
// a device or a socket)" for kNotPlainFile.
std::string ReadErrorText(int Err);
// The Win32 text of a read's error, with the reader's own reason where it has one, for the
// lines that word errors so: "Access is denied. (it is not a plain file (a pipe, ...))".
std::string ReadFailureText(int Err);
// The line for a file that could not be read: "Cannot read NAME: it is not a plain file
// (a pipe, a device or a socket)" (no end of line).
std::string CannotReadLine(const std::string& Path, int Err);
// The line for a file read only up to its bound (no end of line).
std::string CutLine(const std::string& Path, size_t Limit);

// A file whose text can become commands run for the user (a project's start-up command)
// must be the user's alone, as a debugger takes the files it runs by itself: a plain file,
// not a link, owned by the effective user or by root, that neither its group nor others can
// write. ForeignFileReason says why St (of lstat, or of the descriptor the file was read
// through) is not such a file ("it is writable by its group", "it belongs to another user
// (uid 1001)", "it is a symbolic link" ...), or is empty when it is.
std::string ForeignFileReason(const struct stat& St);
// The same for the name Path, with lstat (a missing file: its errno's text).
std::string ForeignFileReason(const std::string& Path);
// What the user does about it, naming only files of the user's own: "chmod go-w NAME" for
// the user's own file; for another user's file in a folder of the user's own, a copy of the
// user's own in its place ("cp NAME NAME.own && mv NAME.own NAME"); for anything else (a
// link such as /dev/stdin, a device, a file in another user's folder) a copy into the
// project, never a write where it is. Shown: the name as the line shows it (Path when empty).
std::string ForeignFileRemedy(const struct stat& St, const std::string& Path, const std::string& Shown = {});

// A file to be written, its folder opened once. Whatever is decided about the write (is
// the folder inside the project? does the user agree?) is decided on this descriptor, and
// the writer then makes the file relative to that very folder: a folder renamed, or
// swapped for a link, after the decision changes neither the answer nor where the file
// goes. Every writer below opens its target so, by path or from a folder it holds.
class WriteTarget {
 public:
  WriteTarget() = default;
  ~WriteTarget() { Close(); }
  WriteTarget(const WriteTarget&) = delete;
  WriteTarget& operator=(const WriteTarget&) = delete;
  WriteTarget(WriteTarget&& Other) noexcept { *this = std::move(Other); }
  WriteTarget& operator=(WriteTarget&& Other) noexcept;

  // Opens the folder of Path (the links on the way to it followed, as the path names
  // them; the file's own name is never followed). 0 or an errno value (EINVAL: the path
  // ends in no file name).
  int Open(const std::string& Path);
  // The file Name (no '/') of the open folder Folder (which the target duplicates).
  int OpenAt(int Folder, const std::string& Name);
  void Close();

  bool IsOpen() const { return Dir >= 0; }
  int Folder() const { return Dir; }
  const std::string& Name() const { return FileName; }
  const std::string& Path() const { return FullPath; }  // as it was given
  // What the name is in the folder now (decided without following a link).
  Kind What() const;
  // The folder's path as the system knows it for the descriptor ("" when unknown): the
  // folder the file really goes to, whatever the path said.
  std::string FolderPath() const;
  // The file's full path in that folder.
  std::string RealPath() const;
  // True when the folder is the folder Root or lies below it: decided by walking up from
  // the descriptor, never by comparing names.
  bool Within(int Root) const;

 private:
  int Dir = -1;
  std::string FileName, FullPath;
};

// A file being written. Replace mode writes a private new file beside the name and puts
// it in place at Commit; Append mode adds to the plain file of that name (created when
// missing), for logs. Either way no link is followed.
class FileWriter {
 public:
  enum Mode { kReplace, kAppend };
  // Permissions: a replacement gets those of the plain file of the user's it replaces; a
  // new file, or one replacing another user's file, gets NewMode (0600 unless the caller
  // asks for more; the process's umask applies).
  struct Options {
    Mode How = kReplace;
    mode_t NewMode = 0600;
    bool Sync = false;   // fsync before the rename (settings files)
    mode_t AddMode = 0;  // permissions added to those of the replaced file (a read-only
                         // file the user chose to make writable)
    bool NoReplace = false;  // (replace mode) a new file only: Commit fails with EEXIST
                             // when the name exists by then, and leaves it as it is
  };

  FileWriter() = default;
  ~FileWriter();  // an uncommitted replacement is dropped; an append is closed
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // 0 or an errno value. In replace mode the name must be missing or a plain file (a
  // link, a pipe, a folder ... is refused with kIsLink, kNotPlainFile or
  // kIsFolder: nothing is written); a plain file with other hard links is replaced by a
  // new file (Notice says so). In append mode the name must be missing or a plain file
  // with no other link (kOtherLinks).
  int Open(const std::string& Path, Options How);
  int Open(const std::string& Path) { return Open(Path, Options{}); }
  // The same in the folder Dir (which the writer duplicates).
  int OpenAt(int Dir, const std::string& Name, Options How);
  // The same for a target opened before (its folder, not its path).
  int Open(const WriteTarget& Target, Options How);

  bool IsOpen() const { return Fd >= 0; }
  // A stdio stream on the file (made on first use, owned by the writer).
  std::FILE* Stream();
  // Writes all of Data; false with Error() set.
  bool Write(const void* Data, size_t Size);
  bool Write(std::string_view Text) { return Write(Text.data(), Text.size()); }

  // Ends the file: flushed, closed and (replace mode) renamed over the name. 0 or an errno
  // value; on failure a replacement is dropped and the old file stays.
  int Commit();
  // Drops an uncommitted replacement (the old file stays); closes an append.
  void Abort();

  // The first error met while writing (0 when none).
  int Error() const { return WriteError; }
  // A remark on what was done that the user should hear ("had other links; written as a
  // new file"), or empty.
  const std::string& Notice() const { return Remark; }
  const std::string& Path() const { return FullPath; }

 private:
  int Finish(bool Keep);
  int Dir = -1, Fd = -1;
  int EndingSlot = -1;  // the replacement's slot of the files an abrupt end removes
  std::FILE* File = nullptr;
  Options Opts;
  std::string FullPath, Name, Temp;
  mode_t FinalMode = 0600;
  int WriteError = 0;
  std::string Remark;
};

// Replaces (or creates) the file Path with Data in one step, as FileWriter does. 0 or an
// errno value; Notice (when not null) gets the writer's remark.
int ReplaceFile(const std::string& Path, std::string_view Data, FileWriter::Options How = {},
                std::string* Notice = nullptr);
int ReplaceFileAt(int Dir, const std::string& Name, std::string_view Data, FileWriter::Options How = {},
                  std::string* Notice = nullptr);
int ReplaceFile(const WriteTarget& Target, std::string_view Data, FileWriter::Options How = {},
                std::string* Notice = nullptr);

// A stdio stream writing the file Path through a FileWriter: std::fclose commits it (the
// rename in replace mode) and fails (EOF, errno set) when the file could not be written
// whole, in which case the old file stays. Null with *Err set when it cannot be opened;
// Notice (when not null) gets the writer's remark.
std::FILE* OpenFileStream(const std::string& Path, int* Err, std::string* Notice = nullptr,
                          FileWriter::Options How = {});
std::FILE* OpenFileStream(const WriteTarget& Target, int* Err, std::string* Notice = nullptr,
                          FileWriter::Options How = {});

// The lock of the writers of one file: "<file>.lock" beside it, held with flock (the
// settings class of Qt names its lock so and holds it so, so its writers and these wait for
// each other). Take waits for it, for at most kLockWaitMs (EWOULDBLOCK when another
// program kept it that long) and not once the program was asked to end; the lock file is
// removed at Release, and a writer that took the removed file meanwhile takes the new one.
// A link or a pipe in its place is refused (kIsLink, kNotPlainFile), never followed.
constexpr int kLockWaitMs = 10000;
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // 0 or an errno value.
  int Take(const std::string& File);
  void Release();

 private:
  std::string Name;
  int Fd = -1;
};

// The mode a file created with Mode gets under the process's umask (read without changing it).
mode_t ModeUnderUmask(mode_t Mode);

}  // namespace safefile
