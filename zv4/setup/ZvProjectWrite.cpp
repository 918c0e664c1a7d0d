#include "ZvProjectWrite.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "OutsideTextView.h"
#include "ZvPrint.h"

namespace {
int TypedDepth = 0;

bool NobodyToAnswer() {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

bool AskWriteInABox(const char* Caption, const QString& Question) {
  if (NobodyToAnswer()) {
    ZvPrint("%s: %s No (nobody is there to answer)\n", Caption, Question.toLocal8Bit().constData());
    return false;
  }
  QMessageBox box(QMessageBox::Question, Caption, Question, QMessageBox::Yes | QMessageBox::No);
  ZvPlainBox(&box);  // a path is text, whatever it holds
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}
}  // namespace

bool (*AskReplaceOutsideProject)(const char* Caption, const QString& Question) = &AskWriteInABox;

PathsTypedByUser::PathsTypedByUser() { ++TypedDepth; }
PathsTypedByUser::~PathsTypedByUser() { --TypedDepth; }
PathFrom CommandPathsFrom() { return TypedDepth > 0 ? PathFrom::User : PathFrom::Project; }

QString WriteOutsideProjectQuestion(const safefile::WriteTarget& Target) {
  if (!Target.IsOpen()) return {};
  const int project = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool inside = project >= 0 && Target.Within(project);
  if (project >= 0) close(project);
  if (inside) return {};
  // A link, a folder or a pipe in the name's place: the writer refuses it and writes
  // nothing, so there is nothing to ask.
  const safefile::Kind kind = Target.What();
  if (kind != safefile::Kind::Missing && kind != safefile::Kind::File) return {};
  const QString file = QFile::decodeName(QByteArray::fromStdString(Target.RealPath()));
  const QString folder = QDir::current().canonicalPath();
  return kind == safefile::Kind::File
             ? QString("%1 is outside the project folder %2 and exists. Replace it?").arg(file, folder)
             : QString("%1 is outside the project folder %2. Create it?").arg(file, folder);
}

int OpenWriteTarget(const QString& Path, PathFrom From, const char* Caption, safefile::WriteTarget* Target) {
  Target->Close();
  if (Path.isEmpty()) return ENOENT;
  if (const int err = Target->Open(QFile::encodeName(Path).toStdString())) return err;
  if (From == PathFrom::User) return 0;
  const QString question = WriteOutsideProjectQuestion(*Target);
  if (question.isEmpty() || AskReplaceOutsideProject(Caption, question)) return 0;
  Target->Close();
  return ECANCELED;
}
