#pragma once
// The output of a job that reads one file and writes another (a crash log analysed into a
// report, an image copied out as a binary, a trace written out as text, an update's log
// beside its firmware file). Every such job asks here before it writes, and before it tells
// its client that it will:
//   - the output is never the input itself: not the same device and inode, whatever name
//     the output is given (the same path, another path to it, a hard link, a symbolic link
//     to it), so a job never overwrites, appends to or renames away what it reads;
//   - the output is refused as the one writer (SafeFile.h) would refuse it: a symbolic
//     link, a folder, a pipe or a device in its place, a folder that does not exist or that
//     the user cannot write to.
// Plain POSIX. Errors are errno values, worded by JobOutputErrorText.
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace jobfile {

// The output is the file the job reads (its Win32 number, through safefile's
// Win32FromFileError, is 170: the resource is in use).
constexpr int kOutputIsInput = ETXTBSY;

// Whether Path names the file whose status is File (of the descriptor the job read, or of
// its name): a link at Path is followed. A name that does not exist names no file.
bool NamesFile(const std::string& Path, const struct stat& File);

// 0 when a job that read the file of status *Input (null: it read none) may write Output;
// kOutputIsInput, or the writer's refusal (safefile's kIsLink, kIsFolder, kNotPlainFile,
// ENOENT, EACCES ...). Nothing is created or changed.
int CheckJobOutput(const std::string& Output, const struct stat* Input);
// The same with the input by its name (a link followed); an input that does not exist is
// none.
int CheckJobOutput(const std::string& Output, const std::string& Input);

// "it is the file the job reads", or safefile's FileErrorText of the refusal.
std::string JobOutputErrorText(int Err);

}  // namespace jobfile
