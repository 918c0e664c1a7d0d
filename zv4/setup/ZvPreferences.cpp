#include "ZvPreferences.h"

#include <QApplication>
#include <QLabel>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include "DebugTrace.h"
#include "SafeFile.h"
#include "SealedSecret.h"
#include "Win32Error.h"
#include "ZvPrint.h"
#include "ZvStore.h"

// Plug-ins read the record by field position: the fields stay in this order.
static_assert(offsetof(ZvPreferencesRecord, Flags) < offsetof(ZvPreferencesRecord, RecentFolders));
static_assert(offsetof(ZvPreferencesRecord, RecentFolders) < offsetof(ZvPreferencesRecord, SdbMru));
static_assert(offsetof(ZvPreferencesRecord, SdbMru) < offsetof(ZvPreferencesRecord, AppFont));
static_assert(offsetof(ZvPreferencesRecord, AppFont) < offsetof(ZvPreferencesRecord, TextFont));
static_assert(offsetof(ZvPreferencesRecord, TextFont) < offsetof(ZvPreferencesRecord, TextCell));
static_assert(offsetof(ZvPreferencesRecord, TextCell) < offsetof(ZvPreferencesRecord, Style));
static_assert(offsetof(ZvPreferencesRecord, Style) < offsetof(ZvPreferencesRecord, FileTreeSorting));
static_assert(offsetof(ZvPreferencesRecord, FileTreeSorting) < offsetof(ZvPreferencesRecord, FileTreeFlags));
static_assert(offsetof(ZvPreferencesRecord, FileTreeFlags) < offsetof(ZvPreferencesRecord, UpdateLast));
static_assert(offsetof(ZvPreferencesRecord, UpdateLast) < offsetof(ZvPreferencesRecord, UpdateInterval));
static_assert(offsetof(ZvPreferencesRecord, UpdateInterval) < offsetof(ZvPreferencesRecord, UpdateProxy));
static_assert(offsetof(ZvPreferencesRecord, UpdateProxy) < offsetof(ZvPreferencesRecord, ProxyAddress));
static_assert(offsetof(ZvPreferencesRecord, ProxyAddress) < offsetof(ZvPreferencesRecord, ProxyPort));
static_assert(offsetof(ZvPreferencesRecord, ProxyPort) < offsetof(ZvPreferencesRecord, ProxyName));
static_assert(offsetof(ZvPreferencesRecord, ProxyName) < offsetof(ZvPreferencesRecord, ProxyPassword));
static_assert(offsetof(ZvPreferencesRecord, ProxyPassword) < offsetof(ZvPreferencesRecord, HelpPointSize));
static_assert(offsetof(ZvPreferencesRecord, HelpPointSize) < offsetof(ZvPreferencesRecord, PluginFolders));
static_assert(offsetof(ZvPreferencesRecord, PluginFolders) < offsetof(ZvPreferencesRecord, FindPatternState));
static_assert(offsetof(ZvPreferencesRecord, FindPatternState) < offsetof(ZvPreferencesRecord, AskFolderSize));
static_assert(offsetof(ZvPreferencesRecord, AskFolderSize) < offsetof(ZvPreferencesRecord, TraceFlags));
static_assert(offsetof(ZvPreferencesRecord, TraceFlags) < offsetof(ZvPreferencesRecord, ClockTreeFlags));
static_assert(offsetof(ZvPreferencesRecord, ClockTreeFlags) < offsetof(ZvPreferencesRecord, FolderHistory));

ZvPreferencesRecord ZvPreferences{};
bool RemoteMode = false;
bool ResetLayoutRequested = false;
QFont DefaultAppFont;
uint32_t ZvrFlags = 0;

const char* const kStoreOrganization = "Qel A/S";
const char* const kOldStoreOrganization = "Qel Telecom A/S";
const char* const kStoreApplication = "Qel Zorvan 4";

std::unique_ptr<SettingsFile> OpenUserStore(const char* Organization) {
  return std::make_unique<SettingsFile>(QString::fromUtf8(Organization), QString::fromUtf8(kStoreApplication),
                                        "UTF-8");
}

uint32_t SyncUserStore(SettingsFile& Store) {
  Store.Sync();
  const std::string line = Store.Line("the preferences");
  // The same failure at each of the session's writes is said once.
  static std::string said;
  if (!line.empty() && line != said) ZvPrint("%s\n", line.c_str());
  said = line;
  return Store.Status();
}

namespace {
// Numbers whose absent key keeps the current value.
template <typename T>
void Number(bool Read, QSettings& S, const char* Key, T& Field) {
  if (Read) {
    bool ok = false;
    qlonglong v = S.value(Key).toLongLong(&ok);
    if (ok) Field = T(v);
  } else {
    S.setValue(Key, qlonglong(Field));
  }
}

// A window-layout entry: removed instead of written while the layout is being reset.
template <typename T>
void LayoutEntry(bool Read, QSettings& S, const char* Key, T& Field, const T& Default) {
  if (ResetLayoutRequested) {
    S.remove(Key);
    return;
  }
  if (Read)
    Field = S.value(Key, QVariant::fromValue(Default)).template value<T>();
  else
    S.setValue(Key, QVariant::fromValue(Field));
}

// A font rebuilt from family and point size on top of its start value.
void FontEntry(bool Read, QSettings& S, const char* FamilyKey, const char* SizeKey, QFont& Font,
               const QFont& Start) {
  if (!Read) {
    S.setValue(FamilyKey, Font.family());
    S.setValue(SizeKey, Font.pointSize());
    return;
  }
  QFont font = Start;
  font.setFamily(S.value(FamilyKey, Start.family()).toString());
  int size = S.value(SizeKey, Start.pointSize()).toInt();
  if (size > 0 && size <= 1000) font.setPointSize(size);
  Font = font;
}

QFont StartTextFont() {
  QFont font("Courier New", 9);
  font.setFixedPitch(true);
  return font;
}

// The proxy password never lies in the store in clear: it is sealed with the user's key.
void PasswordEntry(bool Read, QSettings& S, QString& Password) {
  if (!Read) {
    std::string sealed = SealSecret(Password.toStdString());
    if (!Password.isEmpty() && sealed.empty()) {
      DebugPrint("Zv4: the proxy password cannot be sealed; it is not stored\n");
      S.remove("Password");
      return;
    }
    S.setValue("Password", QString::fromStdString(sealed));
    return;
  }
  if (!S.contains("Password")) return;
  std::string stored = S.value("Password").toString().toStdString(), plain;
  if (UnsealSecret(stored, &plain)) {
    Password = QString::fromStdString(plain);
  } else if (stored.rfind("sealed1:", 0) == 0) {
    DebugPrint("Zv4: the stored proxy password cannot be unsealed; it is dropped\n");
    Password.clear();
  } else {
    Password = QString::fromStdString(stored);  // older versions stored it in clear
  }
}
}  // namespace

void PreferencesReadWrite(bool Read, QSettings& S) {
  ZvPreferencesRecord& p = ZvPreferences;
  S.beginGroup("Preferences");
  Number(Read, S, "Flags", p.Flags);
  if (Read)
    p.Style = S.value("Style", "Fusion").toString();
  else
    S.setValue("Style", p.Style);
  LayoutEntry(Read, S, "HelpPointSize", p.HelpPointSize, p.HelpPointSize);
  if (Read)
    p.PluginFolders = S.value("PluginFolders").toStringList();
  else
    S.setValue("PluginFolders", p.PluginFolders);
  LayoutEntry(Read, S, "FindPatternState", p.FindPatternState, QByteArray());
  LayoutEntry(Read, S, "AskFolderSize", p.AskFolderSize, QSize());
  if (Read) {
    Number(Read, S, "TraceFlags", p.TraceFlags);
    Number(Read, S, "ClockTreeFlags", p.ClockTreeFlags);
  }
  FontEntry(Read, S, "AppFamily", "AppPointSize", p.AppFont, DefaultAppFont);
  FontEntry(Read, S, "FontFamily", "FontPointSize", p.TextFont, StartTextFont());
  if (!Read) {
    Number(Read, S, "TraceFlags", p.TraceFlags);
    Number(Read, S, "ClockTreeFlags", p.ClockTreeFlags);
  }
  if (Read) ZvrFlags = S.value("ZvrFlags", 0).toUInt();
  S.endGroup();

  S.beginGroup("SDB");
  if (Read) {
    int n = std::min(S.beginReadArray("MRU"), kSdbMruCount);
    for (int i = 0; i < n; ++i) {
      S.setArrayIndex(i);
      QByteArray symbol = S.value("Symbol").toString().toUtf8();
      std::memset(p.SdbMru[i], 0, kSdbMruSize);
      if (symbol.size() < kSdbMruSize)
        std::memcpy(p.SdbMru[i], symbol.constData(), size_t(symbol.size()));
      else
        DebugPrint("Zv4: symbol \"%s\" of the recent symbols is too long; dropped\n", symbol.constData());
    }
  } else {
    S.beginWriteArray("MRU", kSdbMruCount);
    for (int i = 0; i < kSdbMruCount; ++i) {
      S.setArrayIndex(i);
      S.setValue("Symbol", QString::fromUtf8(p.SdbMru[i], int(strnlen(p.SdbMru[i], kSdbMruSize))));
    }
  }
  S.endArray();
  S.endGroup();

  S.beginGroup("FileTree");
  Number(Read, S, "Sorting", p.FileTreeSorting);
  Number(Read, S, "Flags", p.FileTreeFlags);
  S.endGroup();

  S.beginGroup("Update");
  if (Read)
    p.UpdateLast = S.value("Last", p.UpdateLast).toDateTime();
  else
    S.setValue("Last", p.UpdateLast);
  Number(Read, S, "Interval", p.UpdateInterval);
  Number(Read, S, "Proxy", p.UpdateProxy);
  if (Read) {
    p.ProxyAddress = S.value("Address", p.ProxyAddress).toString();
    p.ProxyName = S.value("Name", p.ProxyName).toString();
    uint32_t port = p.ProxyPort;
    Number(Read, S, "Port", port);
    if (port <= 0xFFFF) p.ProxyPort = uint16_t(port);
  } else {
    S.setValue("Address", p.ProxyAddress);
    S.setValue("Name", p.ProxyName);
    Number(Read, S, "Port", p.ProxyPort);
  }
  PasswordEntry(Read, S, p.ProxyPassword);
  S.endGroup();

  if (Read) MeasureTextCell();
}

// A password an older version left in clear in the older store stays there after the
// import (that store is only read); once the store in use holds it sealed, the clear copy
// goes.
static void DropOldClearPassword(SettingsFile& Current) {
  const std::string sealed = Current.value("Update/Password").toString().toStdString();
  if (sealed.rfind("sealed1:", 0) != 0) return;
  std::unique_ptr<SettingsFile> old = OpenUserStore(kOldStoreOrganization);
  if (!old->contains("Update/Password")) return;
  if (old->value("Update/Password").toString().startsWith("sealed1:")) return;
  old->remove("Update/Password");
  if (SyncUserStore(*old)) return;
  DebugPrint("Zv4: the proxy password left in clear in the older settings store is removed\n");
}

// Set when the store exists but could not be read: it is then not written either, so the
// preferences it holds are not replaced by the defaults.
static bool PreferencesUnread = false;

bool UserStoreWritable() {
  if (PreferencesUnread) return false;
  // A name that is no plain file is refused before anything is put together to write.
  const std::string path =
      QFile::encodeName(SettingsFile::UserStorePath(kStoreOrganization, kStoreApplication)).toStdString();
  const safefile::Kind kind = safefile::Lookup(path);
  if (kind == safefile::Kind::Missing || kind == safefile::Kind::File) return true;
  ZvPrint("Cannot write the preferences %s: %s\n", path.c_str(),
          safefile::FailureText(kind == safefile::Kind::Link     ? safefile::kIsLink
                                : kind == safefile::Kind::Folder ? safefile::kIsFolder
                                                                 : safefile::kNotPlainFile)
              .c_str());
  return false;
}

uint32_t UserSettingsReadWrite(bool Read) {
  std::unique_ptr<SettingsFile> s = OpenUserStore(kStoreOrganization);
  if (Read) {
    PreferencesUnread = false;
    if (const int err = s->ReadError()) {
      // Never written either: the preferences it holds are not replaced by the defaults.
      PreferencesUnread = true;
      ZvPrint("Cannot read the preferences %s: %s; the defaults are used and the file is left as it is.\n",
              QFile::encodeName(s->fileName()).constData(), safefile::FileErrorText(err).c_str());
      PreferencesReadWrite(true, s->Values());
      return s->Status();
    }
    // A first start after the organisation was renamed reads the older store, never
    // writing or removing it.
    if (s->allKeys().isEmpty()) s = OpenUserStore(kOldStoreOrganization);
    PreferencesReadWrite(true, s->Values());
    return s->ReadError() ? 0 : s->Status();
  }
  if (!UserStoreWritable()) return win32::kAccessDenied;
  PreferencesReadWrite(false, s->Values());
  const uint32_t status = SyncUserStore(*s);
  if (!status) DropOldClearPassword(*s);
  return status;
}

void SaveUserSettings() {
  uint32_t rc = UserSettingsReadWrite(false);
  if (rc) DebugPrint("Zv4: cannot write the user settings: error %u\n", rc);
}

void MeasureTextCell() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QLabel label("W");
  label.setFont(ZvPreferences.TextFont);
  ZvPreferences.TextCell = label.sizeHint();
}
