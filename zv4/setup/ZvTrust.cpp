#include "ZvTrust.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "OutsideText.h"
#include "OutsideTextView.h"
#include "SafeFile.h"
#include "ZvCommandLine.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvProjectWrite.h"
#include "ZvStore.h"

namespace {
constexpr char kTrustGroup[] = "TrustedStartup";

QString TrustKey(const QString& Folder) {
  const QByteArray hash = QCryptographicHash::hash(Folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return QString(kTrustGroup) + "/" + QString::fromLatin1(hash);
}

// Why the answers kept in Store cannot be believed: a store file, or its folder, that
// someone else may change could hold an answer the user never gave. Empty when they can.
std::string StoreFault(const SettingsFile& Store) {
  const struct stat* file = Store.ReadInfo();
  if (!file) return "it cannot be read";
  if (std::string why = safefile::ForeignFileReason(*file); !why.empty()) return why;
  const QByteArray folder = QFile::encodeName(QFileInfo(Store.fileName()).absolutePath());
  struct stat st;
  if (lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return "its folder cannot be read";
  if ((st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return "its folder " + folder.toStdString() + " is not the user's alone";
  return {};
}

const char kIntro[] = "The project in";
const char kRuns[] = "runs this command when Zv4 starts:";
const char kEnding[] =
    "Run it? Answer Yes only if you know this project; Zv4 then runs this command at every start in this folder, "
    "and asks again when the command changes.";

TrustAnswer AskTrustInABox(const QString& Folder, const QString& Command) {
  if (ZvNobodyToAsk()) return TrustAnswer::NobodyToAsk;
  std::unique_ptr<QDialog> box = MakeTrustBox(Folder, Command, QApplication::activeWindow());
  return box->exec() == QDialog::Accepted ? TrustAnswer::Yes : TrustAnswer::No;
}

std::string LocalText(const QString& Text) { return Text.toLocal8Bit().toStdString(); }

bool IsUtf8(std::string_view Bytes) {
  for (size_t at = 0; at < Bytes.size();) {
    char32_t code = 0;
    const int length = ZvUtf8At(Bytes, at, &code);
    if (!length) return false;
    at += size_t(length);
  }
  return true;
}
}  // namespace

TrustAnswer (*AskTrustStartupCommand)(const QString& Folder, const QString& Command) = &AskTrustInABox;

namespace {
ZvQuestion TrustQuestionParts(const QString& Folder, const QString& Command) {
  return ZvQuestion().Words(kIntro).Outside(Folder).Words(kRuns).Outside(Command).Gap().Words(kEnding);
}
}  // namespace

QString TrustQuestion(const QString& Folder, const QString& Command) { return TrustQuestionParts(Folder, Command).Text(); }

std::unique_ptr<QDialog> MakeTrustBox(const QString& Folder, const QString& Command, QWidget* Parent) {
  return ZvMakeQuestionBox("Qel Zorvan 4", TrustQuestionParts(Folder, Command), QStyle::SP_MessageBoxWarning, Parent);
}

bool StartupCommandTrusted(const QString& Folder, const QString& Command) {
  if (Folder.isEmpty()) return false;  // an answer kept for no folder is nobody's
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  if (!StoreFault(*store).empty()) return false;
  const QStringList entry = store->value(TrustKey(Folder)).toStringList();
  return entry.size() == 2 && entry[0] == Folder && entry[1] == Command;
}

bool TrustStartupCommand(const QString& Folder, const QString& Command, std::string* Line) {
  if (Folder.isEmpty()) {
    *Line = "The answer is not kept: it names no folder";
    return false;
  }
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  store->setValue(TrustKey(Folder), QStringList{Folder, Command});
  store->Sync();
  const std::string said = store->Line("the preferences");
  if (store->WriteError()) {
    *Line = said + "; the answer is not kept";
    return false;
  }
  // Written, but into a file that is not the user's alone: the next start cannot believe it.
  std::unique_ptr<SettingsFile> again = OpenUserStore(kStoreOrganization);
  if (const std::string fault = StoreFault(*again); !fault.empty()) {
    *Line = "The preferences " + LocalText(again->fileName()) + " cannot keep the answer: " + fault +
            "; remedy: chmod go-w on the file and its folder";
    return false;
  }
  return true;
}

bool StartupCommandMayRun(std::string* Line) {
  Line->clear();
  if (std::string refused = ProjectCommandRefusal(); !refused.empty()) {
    *Line = refused;
    return false;
  }
  const QString command = ZvConfig.StartupCmd;
  if (command.isEmpty()) return false;
  std::string bytes;
  int err = 0;
  if (!ProjectFolderBytes(&bytes, &err)) {
    *Line = std::string("The startup command of Zv4.ini is not run: the path of the working folder cannot be formed (") +
            std::strerror(err) + "); nothing is asked";
    return false;
  }
  // Folder and command in the lines as the question shows them: each on one line.
  const std::string shownFolder = ZvOneLine(bytes, kTrustLineMax).toStdString();
  const std::string file = shownFolder + "/Zv4.ini";
  // A command that cannot run as written (longer than the command line takes, a character
  // the line would drop) is nobody's question.
  if (const std::string why = CommandLineRefusal(command); !why.empty()) {
    *Line = CommandRefusalLine(command, why, ("the startup command of " + file).c_str());
    return false;
  }
  const std::string head = "The startup command \"" + ZvOneLine(command, kTrustLineMax).toStdString() + "\" of " +
                           file + " is not run: ";
  if (!IsUtf8(bytes)) {
    *Line = head + "the folder's name is no UTF-8 text (the bytes that are not are shown as \\x{..}): it cannot be "
                   "shown as it is nor an answer kept for it alone, and nothing is asked; rename the folder to trust "
                   "its command";
    return false;
  }
  const QString folder = QString::fromUtf8(bytes.data(), int(bytes.size()));
  if (StartupCommandTrusted(folder, command)) return true;
  const std::string how = "to trust it, start Zv4 in " + shownFolder + " with a display and answer Yes";
  if (RemoteMode) {
    *Line = head + "you have not trusted this project, and a remote-control start asks nothing; " + how;
    return false;
  }
  switch (AskTrustStartupCommand(folder, command)) {
    case TrustAnswer::Yes: {
      std::string kept;
      if (!TrustStartupCommand(folder, command, &kept)) *Line = kept;  // runs now; asked again next time
      return true;
    }
    case TrustAnswer::No:
      *Line = head + "you answered No (Zv4 asks again at the next start)";
      return false;
    case TrustAnswer::NobodyToAsk:
      break;
  }
  *Line = head + "you have not trusted this project, and nobody is there to answer (no display); " + how;
  return false;
}
