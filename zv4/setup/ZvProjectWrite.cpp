/*
 * Opens the folder of a file about to be written and, when a project named the path, asks before
 * the write lands outside the working folder. OpenWriteTarget opens first and lets
 * WriteOutsideProjectQuestion judge what was opened; an empty question means go ahead, any other
 * is put through the AskReplaceOutsideProject pointer. The depth count kept by PathsTypedByUser is
 * not consulted there: it reaches the decision only as the PathFrom a caller passes in.
 */
#include "ZvProjectWrite.h"

#include <QApplication>
#include <QDialog>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "OutsideTextView.h"
#include "ZvPrint.h"

namespace {
// A count, not a flag, so that the end of an inner PathsTypedByUser leaves the outer one in force:
// from 2 to 1 the answer is still User.
int TypedDepth = 0;

bool AskWriteInABox(const char* Caption, const ZvQuestion& Question) {
  if (ZvNobodyToAsk()) {
    ZvPrint("%s: %s No (nobody is there to answer)\n", Caption, Question.Line().toLocal8Bit().constData());
    return false;
  }
  std::unique_ptr<QDialog> box = MakeWriteOutsideBox(Caption, Question, QApplication::activeWindow());
  return box->exec() == QDialog::Accepted;
}
}  // namespace

std::unique_ptr<QDialog> MakeWriteOutsideBox(const char* Caption, const ZvQuestion& Question, QWidget* Parent) {
  return ZvMakeQuestionBox(QString::fromUtf8(Caption), Question, QStyle::SP_MessageBoxQuestion, Parent);
}

bool (*AskReplaceOutsideProject)(const char* Caption, const ZvQuestion& Question) = &AskWriteInABox;

bool ProjectFolderBytes(std::string* Folder, int* Err) {
  // With a null buffer getcwd allocates the result, so both ways out must free it; errno is read
  // before that free can disturb it.
  char* path = getcwd(nullptr, 0);
  if (!path || path[0] != '/') {
    *Err = path ? ENOENT : errno;
    std::free(path);
    return false;
  }
  *Folder = path;
  std::free(path);
  return true;
}

PathsTypedByUser::PathsTypedByUser() { ++TypedDepth; }
PathsTypedByUser::~PathsTypedByUser() { --TypedDepth; }
PathFrom CommandPathsFrom() { return TypedDepth > 0 ? PathFrom::User : PathFrom::Project; }

ZvQuestion WriteOutsideProjectQuestion(const safefile::WriteTarget& Target) {
  if (!Target.IsOpen()) return {};
  // O_PATH suffices for a comparison and needs no read permission on the folder. If the open
  // fails, inside stays false and the user is asked.
  const int project = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool inside = project >= 0 && Target.Within(project);
  if (project >= 0) close(project);
  if (inside) return {};
  // A link, a folder or a pipe in the name's place: the writer refuses it and writes
  // nothing, so there is nothing to ask.
  const safefile::Kind kind = Target.What();
  if (kind != safefile::Kind::Missing && kind != safefile::Kind::File) return {};
  // File and folder as the system names them (their bytes, whatever they hold), each on a
  // line of its own.
  ZvQuestion question;
  question.Outside(Target.RealPath()).Words("is outside the project folder");
  std::string folder;
  int err = 0;
  if (ProjectFolderBytes(&folder, &err))
    question.Outside(folder);
  else
    question.Words(QString("(whose path cannot be formed: %1)").arg(QString::fromLocal8Bit(std::strerror(err))));
  return kind == safefile::Kind::File ? question.Words("and exists. Replace it?") : question.Words("Create it?", ". ");
}

int OpenWriteTarget(const QString& Path, PathFrom From, const char* Caption, safefile::WriteTarget* Target) {
  Target->Close();
  if (Path.isEmpty()) return ENOENT;
  if (const int err = Target->Open(QFile::encodeName(Path).toStdString())) return err;
  if (From == PathFrom::User) return 0;
  const ZvQuestion question = WriteOutsideProjectQuestion(*Target);
  if (question.IsEmpty() || AskReplaceOutsideProject(Caption, question)) return 0;
  // After a No the target is closed, so a caller holds no open folder along with ECANCELED.
  Target->Close();
  return ECANCELED;
}
