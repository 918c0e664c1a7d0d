#include "ZvTrust.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "OutsideText.h"
#include "OutsideTextView.h"
#include "SafeFile.h"
#include "ZvCommandLine.h"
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

const char kIntro[] = "The project in";
const char kRuns[] = "runs this command when Zv4 starts:";
const char kEnding[] =
    "Run it? Answer Yes only if you know this project; Zv4 then runs this command at every start in this folder, "
    "and asks again when the command changes.";

// A line of outside text in the box: read-only, wrapped anywhere (a line without blanks
// too), in the fixed font.
QPlainTextEdit* OutsideLine(const QString& Text, QWidget* Parent) {
  auto* view = new QPlainTextEdit(Parent);
  view->setReadOnly(true);
  view->setFocusPolicy(Qt::ClickFocus);  // the keys go to the buttons
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setWordWrapMode(QTextOption::WrapAnywhere);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setPlainText(Text);
  return view;
}

// Makes the view as high as its text takes at the view's width, at most Most rows (a
// scroll bar beyond): the rows laid out as the view lays them out.
void FitRows(QPlainTextEdit* View, int Most) {
  const int margin = int(View->document()->documentMargin());
  const int frame = 2 * View->frameWidth();
  QTextLayout rows(View->toPlainText(), View->font());
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WrapAnywhere);
  rows.setTextOption(wrap);
  rows.beginLayout();
  qreal height = 0;
  for (int n = 0; n < Most; ++n) {
    QTextLine row = rows.createLine();
    if (!row.isValid()) break;
    row.setLineWidth(std::max(1, View->width() - frame - 2 * margin));
    height += row.height();
  }
  rows.endLayout();
  View->setFixedHeight(int(std::ceil(height)) + 2 * margin + frame);
}

TrustAnswer AskTrustInABox(const QString& Folder, const QString& Command) {
  if (NobodyToAnswerTrust()) return TrustAnswer::NobodyToAsk;
  std::unique_ptr<QDialog> box = MakeTrustBox(Folder, Command, QApplication::activeWindow());
  return box->exec() == QDialog::Accepted ? TrustAnswer::Yes : TrustAnswer::No;
}

std::string LocalText(const QString& Text) { return Text.toLocal8Bit().toStdString(); }

// The working folder's real path as the system has it (its bytes); false with *Err when
// it cannot be formed.
bool WorkingFolder(std::string* Folder, int* Err) {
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

QString TrustQuestion(const QString& Folder, const QString& Command) {
  return QString("%1\n    %2\n%3\n    %4\n\n%5")
      .arg(kIntro, ZvOneLine(Folder, kTrustLineMax), kRuns, ZvOneLine(Command, kTrustLineMax), kEnding);
}

std::unique_ptr<QDialog> MakeTrustBox(const QString& Folder, const QString& Command, QWidget* Parent) {
  auto box = std::make_unique<QDialog>(Parent);
  box->setWindowTitle("Qel Zorvan 4");
  box->setModal(true);
  QScreen* screen = Parent && Parent->screen() ? Parent->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  const int width = std::min(600, room.width() - 40);
  auto* layout = new QVBoxLayout(box.get());
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(box.get());
  const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(box->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* text = new QVBoxLayout;
  auto label = [&](const char* Text) {
    auto* l = new QLabel(box.get());
    ZvSetPlainText(l, QString::fromUtf8(Text));
    l->setWordWrap(true);
    text->addWidget(l);
  };
  label(kIntro);
  QPlainTextEdit* folder = OutsideLine(ZvOneLine(Folder, kTrustLineMax), box.get());
  text->addWidget(folder);
  label(kRuns);
  QPlainTextEdit* command = OutsideLine(ZvOneLine(Command, kTrustLineMax), box.get());
  text->addWidget(command);
  label(kEnding);
  top->addLayout(text);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, box.get());
  QPushButton* no = buttons->button(QDialogButtonBox::No);
  buttons->button(QDialogButtonBox::Yes)->setAutoDefault(false);
  no->setDefault(true);  // Enter answers No; so does Escape (the dialog's reject)
  QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, box.get(), &QDialog::reject);
  layout->addWidget(buttons);
  box->setFixedWidth(width);
  box->setMaximumHeight(room.height());
  // The views' width, as the layout gives it at the box's width: their height follows, as
  // many rows as their lines take (a line of kTrustLineMax characters and its mark), fewer
  // where the screen has no room for them (a scroll bar then).
  layout->setGeometry(QRect(0, 0, width, layout->sizeHint().height()));
  for (int most = 10; most > 0; --most) {
    FitRows(folder, most);
    FitRows(command, most);
    box->adjustSize();
    if (box->frameGeometry().height() <= room.height() - 40) break;
  }
  no->setFocus();
  return box;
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
  if (!WorkingFolder(&bytes, &err)) {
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
