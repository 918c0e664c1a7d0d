#include "ZvTrust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>

#include <sys/stat.h>
#include <unistd.h>

#include "OutsideTextView.h"
#include "SafeFile.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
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

bool NobodyToAnswerTrust() {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

TrustAnswer AskTrustInABox(const QString& Folder, const QString& Command) {
  if (NobodyToAnswerTrust()) return TrustAnswer::NobodyToAsk;
  QMessageBox box(QMessageBox::Warning, "Qel Zorvan 4", TrustQuestion(Folder, Command),
                  QMessageBox::Yes | QMessageBox::No);
  ZvPlainBox(&box);  // the project's text is shown as it is, never as markup
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes ? TrustAnswer::Yes : TrustAnswer::No;
}

std::string LocalText(const QString& Text) { return Text.toLocal8Bit().toStdString(); }
}  // namespace

TrustAnswer (*AskTrustStartupCommand)(const QString& Folder, const QString& Command) = &AskTrustInABox;

QString TrustQuestion(const QString& Folder, const QString& Command) {
  // A character that changes how text around it is shown (a direction override) is shown
  // by its number, so the command reads as what runs.
  QString shown;
  for (const QChar c : Command) {
    if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control)
      shown += QString("\\u{%1}").arg(c.unicode(), 4, 16, QChar('0'));
    else
      shown += c;
  }
  return QString(
             "The project in\n    %1\nruns this command when Zv4 starts:\n    %2\n\n"
             "Run it? Answer Yes only if you know this project; Zv4 then runs this command at every start "
             "in this folder, and asks again when the command changes.")
      .arg(Folder, shown);
}

bool StartupCommandTrusted(const QString& Folder, const QString& Command) {
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  if (!StoreFault(*store).empty()) return false;
  const QStringList entry = store->value(TrustKey(Folder)).toStringList();
  return entry.size() == 2 && entry[0] == Folder && entry[1] == Command;
}

bool TrustStartupCommand(const QString& Folder, const QString& Command, std::string* Line) {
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
  const QString folder = QDir::current().canonicalPath();
  if (StartupCommandTrusted(folder, command)) return true;
  const std::string head = "The startup command \"" + LocalText(command) + "\" of " +
                           LocalText(QDir(folder).absoluteFilePath("Zv4.ini")) + " is not run: ";
  const std::string how = "to trust it, start Zv4 in " + LocalText(folder) + " with a display and answer Yes";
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
