#include "ZvTrust.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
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
// The item of an answer that holds the folder's identity.
constexpr char kFolderItem[] = "folder ";

QString TrustKey(const QString& Folder) {
  const QByteArray hash = QCryptographicHash::hash(Folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return QString(kTrustGroup) + "/" + QString::fromLatin1(hash);
}

// Why the answers kept in Store cannot be believed: a store file, or its folder, that
// someone else may change could hold an answer the user never gave. Empty when they can.
std::string StoreFault(const SettingsFile& Store) {
  const struct stat* file = Store.ReadInfo();
  // A store that is not there yet holds no answer, and keeps one as it is made (0600).
  if (!file) return Store.ReadError() ? "it cannot be read" : "";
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
    "and asks again when the command or a script it plays changes.";

TrustAnswer AskTrustInABox(const QString& Folder, const QString& Command, const TrustChange& Change) {
  if (ZvNobodyToAsk()) return TrustAnswer::NobodyToAsk;
  std::unique_ptr<QDialog> box = MakeTrustBox(Folder, Command, QApplication::activeWindow(), Change);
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

// An answer as the store keeps it: {folder, command} (kept before answers kept what they
// cover), or {folder, command, "folder <identity>", then each script's name, path and
// digest (hex; empty where nothing plays)}.
QStringList AnswerEntry(const QString& Folder, const QString& Command, const QString& Identity,
                        const std::vector<PlayedScript>& Scripts) {
  QStringList entry{Folder, Command, kFolderItem + Identity};
  for (const PlayedScript& script : Scripts)
    entry << script.Name << script.Path << QString::fromLatin1(script.Sha256.toHex());
  return entry;
}

struct KeptAnswer {
  bool Found = false;  // an answer for this folder and command
  bool Old = false;    // kept without what it covers
  QString Identity;
  std::vector<PlayedScript> Scripts;
};

KeptAnswer ReadAnswer(SettingsFile& Store, const QString& Folder, const QString& Command) {
  KeptAnswer kept;
  const QStringList entry = Store.value(TrustKey(Folder)).toStringList();
  if (entry.size() < 2 || entry[0] != Folder || entry[1] != Command) return kept;
  if (entry.size() == 2) {
    kept.Found = kept.Old = true;
    return kept;
  }
  // Anything else that is no whole answer is none: asked again.
  if (!entry[2].startsWith(kFolderItem) || (entry.size() - 3) % 3 != 0) return kept;
  kept.Identity = entry[2].mid(int(std::strlen(kFolderItem)));
  for (int i = 3; i < entry.size(); i += 3) {
    const QByteArray digest = QByteArray::fromHex(entry[i + 2].toLatin1());
    if (digest.size() != 0 && digest.size() != 32) return kept;
    kept.Scripts.push_back({entry[i], entry[i + 1], digest});
  }
  kept.Found = true;
  return kept;
}

// A script as the lines name it: the file that plays for it, else the name.
QString ScriptShown(const PlayedScript& Script) { return Script.Path.isEmpty() ? Script.Name : Script.Path; }

// What differs between the answer kept and the folder and its command's scripts now: the
// change for the question and the clause for the line ("the script X changed since you
// trusted this project"); both empty when nothing does.
struct Difference {
  TrustChange Change;
  std::string Clause;
};

Difference Compare(const KeptAnswer& Kept, const QString& Identity, const std::vector<PlayedScript>& Now) {
  Difference d;
  if (Kept.Identity != Identity) {
    d.Clause = "the folder is another one than the one you trusted at this path";
    return d;
  }
  auto named = [](const std::vector<PlayedScript>& Scripts, const QString& Name) -> const PlayedScript* {
    for (const PlayedScript& s : Scripts)
      if (s.Name == Name) return &s;
    return nullptr;
  };
  auto say = [&d](const char* Words, const PlayedScript& Script, const std::string& Before, const std::string& After) {
    d.Change = {Words, ScriptShown(Script)};
    d.Clause = Before + "\"" + ZvOneLine(ScriptShown(Script), kTrustLineMax).toStdString() + "\"" + After;
  };
  for (const PlayedScript& now : Now) {
    const PlayedScript* then = named(Kept.Scripts, now.Name);
    if (then && *then == now) continue;
    if (!then || then->Sha256.isEmpty())
      say("Since your last Yes, it plays this script, which it did not play then:", now, "it plays the script ",
          ", which it did not play when you trusted this project");
    else if (now.Sha256.isEmpty())
      say("Since your last Yes, this script that it played is gone:", *then, "the script ",
          " that it played when you trusted this project is gone");
    else
      say("Since your last Yes, this script that it plays changed:", now, "the script ",
          " changed since you trusted this project");
    return d;
  }
  for (const PlayedScript& then : Kept.Scripts) {
    if (named(Now, then.Name)) continue;
    say("Since your last Yes, it no longer plays this script:", then, "it no longer plays the script ",
        " that it played when you trusted this project");
    return d;
  }
  return d;
}

// Keeps the answer; false with the line when it cannot.
bool KeepAnswer(const QString& Folder, const QString& Command, const QString& Identity,
                const std::vector<PlayedScript>& Scripts, std::string* Line) {
  if (Folder.isEmpty()) {
    *Line = "The answer is not kept: it names no folder";
    return false;
  }
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  store->setValue(TrustKey(Folder), AnswerEntry(Folder, Command, Identity, Scripts));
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
}  // namespace

ZvProvider<PlayedScripts, const QString&> ScriptsPlayedBy{[](const QString&) { return PlayedScripts{}; }};

TrustAnswer (*AskTrustStartupCommand)(const QString& Folder, const QString& Command,
                                      const TrustChange& Change) = &AskTrustInABox;

QString FolderIdentity(const QString& Folder) {
  struct statx st {};
  const QByteArray path = QFile::encodeName(Folder);
  if (statx(AT_FDCWD, path.constData(), 0, STATX_INO | STATX_BTIME, &st) != 0) return {};
  QString identity = QString("%1:%2:%3").arg(st.stx_dev_major).arg(st.stx_dev_minor).arg(qulonglong(st.stx_ino));
  // The birth time tells a folder made anew from one whose inode number it took over.
  if (st.stx_mask & STATX_BTIME)
    identity += QString(":%1.%2").arg(qlonglong(st.stx_btime.tv_sec)).arg(uint(st.stx_btime.tv_nsec));
  return identity;
}

namespace {
ZvQuestion TrustQuestionParts(const QString& Folder, const QString& Command, const TrustChange& Change) {
  ZvQuestion question;
  question.Words(kIntro).Outside(Folder).Words(kRuns).Outside(Command);
  if (!Change.IsEmpty()) question.Gap().Words(Change.Words).Outside(Change.Script);
  return question.Gap().Words(kEnding);
}
}  // namespace

QString TrustQuestion(const QString& Folder, const QString& Command, const TrustChange& Change) {
  return TrustQuestionParts(Folder, Command, Change).Text();
}

std::unique_ptr<QDialog> MakeTrustBox(const QString& Folder, const QString& Command, QWidget* Parent,
                                      const TrustChange& Change) {
  return ZvMakeQuestionBox("Qel Zorvan 4", TrustQuestionParts(Folder, Command, Change), QStyle::SP_MessageBoxWarning,
                           Parent);
}

bool StartupCommandTrusted(const QString& Folder, const QString& Command) {
  if (Folder.isEmpty()) return false;  // an answer kept for no folder is nobody's
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  if (!StoreFault(*store).empty()) return false;
  const KeptAnswer kept = ReadAnswer(*store, Folder, Command);
  if (!kept.Found) return false;
  return kept.Old || Compare(kept, FolderIdentity(Folder), ScriptsPlayedBy(Command).Scripts).Clause.empty();
}

bool TrustStartupCommand(const QString& Folder, const QString& Command, std::string* Line) {
  return KeepAnswer(Folder, Command, FolderIdentity(Folder), ScriptsPlayedBy(Command).Scripts, Line);
}

bool StartupCommandMayRun(std::string* Line, PlayedScripts* Plays) {
  Line->clear();
  if (Plays) *Plays = {};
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
  // the line would drop or that draws nothing) is nobody's question.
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
  // What the answer covers, as it is now: the folder itself and the scripts the command plays.
  PlayedScripts plays = ScriptsPlayedBy(command);
  if (!plays.Refusal.empty()) {
    *Line = head + plays.Refusal + "; nothing is asked";
    return false;
  }
  const QString identity = FolderIdentity(".");
  auto run = [&] {
    if (Plays) *Plays = std::move(plays);
    return true;
  };
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  const std::string fault = StoreFault(*store);
  Difference change;
  if (fault.empty()) {
    const KeptAnswer kept = ReadAnswer(*store, folder, command);
    if (kept.Found && kept.Old) {
      // Kept before answers kept what they cover: it counts for the scripts as they are now.
      KeepAnswer(folder, command, identity, plays.Scripts, Line);
      return run();
    }
    if (kept.Found) {
      change = Compare(kept, identity, plays.Scripts);
      if (change.Clause.empty()) return run();
    }
  }
  std::string why = "you have not trusted this project";
  std::string how = "to trust it, start Zv4 in " + shownFolder + " with a display and answer Yes";
  if (!fault.empty()) {
    why = "the preferences " + LocalText(store->fileName()) + " cannot hold an answer: " + fault +
          " (an answer kept there is not believed)";
    how = "remedy: chmod go-w on the file and its folder, then " + how;
  } else if (!change.Clause.empty()) {
    why = change.Clause;
  }
  store.reset();
  if (RemoteMode) {
    *Line = head + why + ", and a remote-control start asks nothing; " + how;
    return false;
  }
  switch (AskTrustStartupCommand(folder, command, change.Change)) {
    case TrustAnswer::Yes: {
      std::string kept;
      if (!KeepAnswer(folder, command, identity, plays.Scripts, &kept)) *Line = kept;  // runs now; asked again next time
      return run();
    }
    case TrustAnswer::No:
      *Line = head + "you answered No (Zv4 asks again at the next start)";
      return false;
    case TrustAnswer::NobodyToAsk:
      break;
  }
  *Line = head + why + ", and nobody is there to answer (no display); " + how;
  return false;
}
