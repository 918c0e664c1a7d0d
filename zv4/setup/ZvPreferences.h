#pragma once
// The per-user preferences: one global record, ZvPreferences, kept in the per-user settings
// store of organisation "Qel A/S", application "Qel Zorvan 4" (under $XDG_CONFIG_HOME).
// Plug-ins receive a pointer to the record and read its fields (the text font), so the order
// and types of the fields are part of the plug-in interface: never reorder or resize them.
#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

class QFileDialog;

class QSettings;

constexpr int kSdbMruCount = 10;
constexpr int kSdbMruSize = 32;
constexpr int kMaxRecentFolders = 15;
constexpr int kMaxFolderHistory = 20;

struct ZvPreferencesRecord {
  uint32_t Flags;
  QStringList RecentFolders;  // newest first, at most 15
  char SdbMru[kSdbMruCount][kSdbMruSize];
  QFont AppFont;
  QFont TextFont;
  QSize TextCell;  // size of "W" in TextFont
  QString Style;
  int32_t FileTreeSorting;
  uint32_t FileTreeFlags;
  QDateTime UpdateLast;
  int32_t UpdateInterval;  // 0 every launch, 1 daily, 2 weekly, 3 monthly, 4 never
  int32_t UpdateProxy;     // 0 no proxy
  QString ProxyAddress;
  uint16_t ProxyPort;
  QString ProxyName;
  QString ProxyPassword;  // in clear in memory only; sealed in the store
  uint32_t HelpPointSize;
  QStringList PluginFolders;
  QByteArray FindPatternState;
  QSize AskFolderSize;
  uint32_t TraceFlags;
  uint32_t ClockTreeFlags;
  QStringList FolderHistory;  // newest last, at most 20
};

static_assert(offsetof(ZvPreferencesRecord, Flags) == 0);
static_assert(sizeof(ZvPreferencesRecord::SdbMru) == 320);

extern ZvPreferencesRecord ZvPreferences;

// Bits of ZvPreferences.Flags.
enum : uint32_t {
  kPrefStartInLastFolder = 0x1,
  kPrefMakeWritable = 0x2,
  kPrefKillInterruptsBeforeStep = 0x200,
  kPrefWatchWindow = 0x400,
  kPrefRestartPending = 0x800,
  kPrefReportPlugins = 0x1000,
  kPrefCrashDump = 0x2000,
  kPrefAskStartupFolder = 0x100000,
  kPrefReduceBackgroundPriority = 0x2000000,
};

// Start-up state that the program entry fills before InitPreferences runs. It lives here so
// that the configuration code links without the main window.
extern bool RemoteMode;            // "-zvr=" given
extern bool ResetLayoutRequested;  // window layout entries are removed instead of written
extern QFont DefaultAppFont;       // the toolkit's application font, captured at start
// "Preferences"/"ZvrFlags" of the store: the remote-control options (read, never written).
extern uint32_t ZvrFlags;

// The store names.
extern const char* const kStoreOrganization;     // "Qel A/S"
extern const char* const kOldStoreOrganization;  // "Qel Telecom A/S", read-only fallback
extern const char* const kStoreApplication;      // "Qel Zorvan 4"

// Reads (true) or writes (false) the whole record. Reading falls back to the store of the
// older organisation when the current one holds no key at all; writing always goes to the
// current one. Returns 0 or the store's Win32 error.
uint32_t UserSettingsReadWrite(bool Read);
void PreferencesReadWrite(bool Read, QSettings& Settings);
// False (with a line) when the store must not be written: it exists but could not be read
// at start, or something other than a plain file has its name.
bool UserStoreWritable();
// Writes the whole record (at exit).
void SaveUserSettings();
// Measures ZvPreferences.TextCell: the size hint of a label showing "W" in TextFont.
void MeasureTextCell();

// Start-up: defaults, the store, the folder lists and the working folder. False when the
// user chose "Exit" in the Select Folder dialog: the program then ends with exit code 0.
bool InitPreferences();
// The recent folders (newest first, at most 15) and the file-dialog history (newest last,
// at most 20), shared through the store of "Qel A/S" and re-read before each change.
void LoadRecentFolders();
void AddRecentFolder(const QString& Folder);
void LoadFolderHistory();
void SaveFolderHistory();
// Runs a file dialog with the shared folder history; when a file is accepted the dialog's
// history becomes the shared one. The first selected file, or "" when none was accepted.
QString ExecWithFolderHistory(QFileDialog& Dialog);

// The Select Folder dialog: true with Folder set (chosen), true with Folder untouched
// (Cancel), false (Exit). BrowseForFolder returns a folder or "" when cancelled.
bool RunSelectFolderDialog(QString& Folder);
QString BrowseForFolder();
