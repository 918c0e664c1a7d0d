// Start-up preferences: the defaults, the store, the working folder and the folder lists.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "ZvConfigSeams.h"
#include "ZvHelpers.h"
#include "ZvPreferences.h"
#include "ZvStore.h"

namespace {
QStringList ReadFolderList(const char* Key) {
  return OpenUserStore(kStoreOrganization)->value(QString("Preferences/") + Key).toStringList();
}

void WriteFolderList(const char* Key, const QStringList& List) {
  if (!UserStoreWritable()) return;
  std::unique_ptr<SettingsFile> store = OpenUserStore(kStoreOrganization);
  store->setValue(QString("Preferences/") + Key, List);
  SyncUserStore(*store);
}

// The plug-in folder when none is configured: "plugins" beside the program, or the
// program's own folder when that does not exist.
QString DefaultPluginFolder() {
  QString dir = QCoreApplication::applicationDirPath();
  // A path such as "/opt/zv/." becomes "/opt/zv".
  if (dir.endsWith("/.")) dir.chop(2);
  QDir program(dir);
  return program.exists("plugins") ? program.absoluteFilePath("plugins") : program.absolutePath();
}
}  // namespace

void LoadRecentFolders() { ZvPreferences.RecentFolders = ReadFolderList("RecentFolders"); }

// Re-reads the list first so that entries stored by another running instance are kept. Removing
// before prepending keeps a folder from appearing twice: adding C to A, B, C gives C, A, B. The
// match is on exact text, so callers should pass one consistent spelling.
void AddRecentFolder(const QString& Folder) {
  LoadRecentFolders();
  QStringList& list = ZvPreferences.RecentFolders;
  list.removeAll(Folder);
  list.prepend(Folder);
  while (list.size() > kMaxRecentFolders) list.removeLast();
  WriteFolderList("RecentFolders", list);
}

// Newest is last here, so the surplus is cut from the front, the reverse of the recent folders.
// The entry put into an empty list stays in memory until SaveFolderHistory runs.
void LoadFolderHistory() {
  QStringList& list = ZvPreferences.FolderHistory;
  list = ReadFolderList("FolderHistory");
  while (list.size() > kMaxFolderHistory) list.removeFirst();
  if (list.isEmpty()) list.append(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

void SaveFolderHistory() { WriteFolderList("FolderHistory", ZvPreferences.FolderHistory); }

bool InitPreferences() {
  ZvPreferencesRecord& p = ZvPreferences;
  // Of the named bits this sets start in last folder, make writable, kill interrupts, ask for the
  // startup folder and reduce background priority; watch window, restart pending, plug-in report
  // and crash dump start clear.
  p.Flags = 0xFFFF0273;
  p.AppFont = DefaultAppFont;
  p.TextFont = QFont("Courier New", 9);
  p.TextFont.setFixedPitch(true);
  MeasureTextCell();
  p.FileTreeFlags |= 1;
  p.FileTreeSorting = 1;
  p.UpdateProxy = 1;
  p.HelpPointSize = 10;
  p.TraceFlags = 0xFFFF0000;
  p.ClockTreeFlags = 0xFFFF0000;
  p.UpdateInterval = IsInHouseWorkstation() ? 1 : 2;

  UserSettingsReadWrite(true);
  LoadRecentFolders();
  LoadFolderHistory();

  // The working folder.
  bool enterRecent;
  // Works for one start only: the bit is cleared here and the write at the end stores it cleared.
  // Such a start skips the dialog and enters the newest recent folder even without
  // kPrefStartInLastFolder.
  if (p.Flags & kPrefRestartPending) {
    p.Flags &= ~kPrefRestartPending;
    enterRecent = true;
  } else {
    if ((p.Flags & kPrefAskStartupFolder) && !RemoteMode) {
      QString folder;
      if (!ConfigHooks.SelectFolder(folder)) return false;
      // Only a folder that could be entered is recorded. It then heads the list, so the step below
      // enters the same one again.
      if (!folder.isEmpty() && QDir::setCurrent(folder)) AddRecentFolder(folder);
    }
    enterRecent = p.Flags & kPrefStartInLastFolder;
  }
  // If that folder no longer exists the working folder stays as it was, and the next line records
  // the one really in use.
  if (enterRecent && !p.RecentFolders.isEmpty()) QDir::setCurrent(p.RecentFolders.first());
  AddRecentFolder(QDir::toNativeSeparators(QDir::currentPath()));

  // Only a lone entry is dropped this way; a list of two or more stays even if one contains the
  // word.
  if (p.PluginFolders.size() == 1 && p.PluginFolders.first().contains("Telecom", Qt::CaseSensitive))
    p.PluginFolders.clear();
  if (p.PluginFolders.isEmpty()) p.PluginFolders.append(DefaultPluginFolder());

  UserSettingsReadWrite(false);
  return true;
}
