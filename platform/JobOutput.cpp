#include "JobOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include "SafeFile.h"

namespace jobfile {

bool NamesFile(const std::string& Path, const struct stat& File) {
  struct stat st;
  return !Path.empty() && stat(Path.c_str(), &st) == 0 && st.st_dev == File.st_dev && st.st_ino == File.st_ino;
}

int CheckJobOutput(const std::string& Output, const struct stat* Input) {
  if (Input && NamesFile(Output, *Input)) return kOutputIsInput;
  // As the writer decides, on the folder it would write in: the name must be missing or a
  // plain file (never followed), and the folder one the user may make files in.
  safefile::WriteTarget target;
  if (const int err = target.Open(Output)) return err;
  switch (target.What()) {
    case safefile::Kind::Missing:
    case safefile::Kind::File: break;
    case safefile::Kind::Link: return safefile::kIsLink;
    case safefile::Kind::Folder: return safefile::kIsFolder;
    case safefile::Kind::Other: return safefile::kNotPlainFile;
    case safefile::Kind::Unknown: return errno ? errno : EACCES;
  }
  return faccessat(target.Folder(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int CheckJobOutput(const std::string& Output, const std::string& Input) {
  struct stat st;
  return CheckJobOutput(Output, !Input.empty() && stat(Input.c_str(), &st) == 0 ? &st : nullptr);
}

std::string JobOutputErrorText(int Err) {
  return Err == kOutputIsInput ? "it is the file the job reads" : safefile::FileErrorText(Err);
}

}  // namespace jobfile
