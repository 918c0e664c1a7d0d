#include "ZvPreferences.h"

#include <QApplication>
#include <QLabel>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "DebugTrace.h"
#include "OutsideText.h"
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
// A value of the store the read cannot use: not taken, and said in one line on the output;
// the saves leave its line as it is unless the session changes that preference.
void Refused(QSettings& S, const char* Key, const QVariant& Value, const std::string& Why) {
  const QString where = S.group().isEmpty() ? QString(Key) : S.group() + "/" + Key;
  const QString text = Value.userType() == QMetaType::QStringList ? Value.toStringList().join(", ") : Value.toString();
  ZvPrint("WARNING: the preference %s \"%s\" %s; it is not used, and the preferences keep it.\n",
          where.toUtf8().constData(), ZvOneLine(text, 60).toUtf8().constData(), Why.c_str());
}

// Numbers: an absent key keeps the current value, and so does one that is no number of
// Min to Max.
template <typename T>
void Number(bool Read, QSettings& S, const char* Key, T& Field, long long Min = std::numeric_limits<T>::min(),
            long long Max = std::numeric_limits<T>::max()) {
  if (!Read) {
    S.setValue(Key, qlonglong(Field));
    return;
  }
  if (!S.contains(Key)) return;
  const QVariant v = S.value(Key);
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!ok) return Refused(S, Key, v, "is no number");
  if (n < Min || n > Max)
    return Refused(S, Key, v, "is not a number from " + std::to_string(Min) + " to " + std::to_string(Max));
  Field = T(n);
}

// Texts: an absent key gives Absent; a value the settings class reads as a list or another
// kind keeps the current text.
void Text(bool Read, QSettings& S, const char* Key, QString& Field, const QString& Absent) {
  if (!Read) {
    S.setValue(Key, Field);
    return;
  }
  if (!S.contains(Key)) {
    Field = Absent;
    return;
  }
  const QVariant v = S.value(Key);
  if (v.userType() != QMetaType::QString) return Refused(S, Key, v, "is not one text");
  Field = v.toString();
}

// A window-layout entry: removed instead of read or written while the layout is being reset.
bool LayoutReset(QSettings& S, const char* Key) {
  if (!ResetLayoutRequested) return false;
  S.remove(Key);
  return true;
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
  QString family = Start.family();
  Text(Read, S, FamilyKey, family, Start.family());
  font.setFamily(family);
  int size = Start.pointSize();
  Number(Read, S, SizeKey, size, 1, 1000);
  if (size > 0) font.setPointSize(size);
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
  const QVariant v = S.value("Password");
  if (v.userType() != QMetaType::QString) return Refused(S, "Password", QString("..."), "is not one text");
  std::string stored = v.toString().toStdString(), plain;
  if (UnsealSecret(stored, &plain)) {
    Password = QString::fromStdString(plain);
  } else if (stored.rfind("sealed1:", 0) == 0) {
    // Sealed with a key this user no longer has: never taken as the password, and kept.
    DebugPrint("Zv4: the stored proxy password cannot be unsealed; it is not used, and the preferences keep it\n");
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
  // Flags of a version that kept no upper half get the default one; the store keeps its own.
  if (Read && (p.Flags >> 16) == 0) p.Flags |= 0xFFFF0000;
  Text(Read, S, "Style", p.Style, "Fusion");
  if (!LayoutReset(S, "HelpPointSize")) Number(Read, S, "HelpPointSize", p.HelpPointSize, 0, 1000);
  if (Read)
    p.PluginFolders = S.value("PluginFolders").toStringList();
  else
    S.setValue("PluginFolders", p.PluginFolders);
  if (!LayoutReset(S, "FindPatternState")) {
    if (Read)
      p.FindPatternState = S.value("FindPatternState").toByteArray();
    else
      S.setValue("FindPatternState", p.FindPatternState);
  }
  if (!LayoutReset(S, "AskFolderSize")) {
    const QVariant size = S.value("AskFolderSize");
    if (!Read)
      S.setValue("AskFolderSize", p.AskFolderSize);
    else if (!size.isValid())
      p.AskFolderSize = QSize();
    else if (size.userType() != QMetaType::QSize)
      Refused(S, "AskFolderSize", size, "is no size");
    else
      p.AskFolderSize = size.toSize();
  }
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
  if (Read) {
    ZvrFlags = 0;
    Number(Read, S, "ZvrFlags", ZvrFlags);
  }
  S.endGroup();

  S.beginGroup("SDB");
  if (Read) {
    int n = std::min(S.beginReadArray("MRU"), kSdbMruCount);
    for (int i = 0; i < n; ++i) {
      S.setArrayIndex(i);
      std::memset(p.SdbMru[i], 0, kSdbMruSize);
      const QVariant v = S.value("Symbol");
      const QByteArray symbol = v.toString().toUtf8();
      if (v.isValid() && v.userType() != QMetaType::QString)
        Refused(S, "Symbol", v, "is not one text");
      else if (symbol.size() >= kSdbMruSize)
        Refused(S, "Symbol", v, "is longer than " + std::to_string(kSdbMruSize - 1) + " bytes");
      else
        std::memcpy(p.SdbMru[i], symbol.constData(), size_t(symbol.size()));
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
  Number(Read, S, "Sorting", p.FileTreeSorting, 0, 2);
  Number(Read, S, "Flags", p.FileTreeFlags);
  S.endGroup();

  S.beginGroup("Update");
  if (!Read) {
    S.setValue("Last", p.UpdateLast);
  } else if (S.contains("Last")) {
    const QVariant last = S.value("Last");
    if (last.userType() == QMetaType::QDateTime || (last.userType() == QMetaType::QString && last.toDateTime().isValid()))
      p.UpdateLast = last.toDateTime();
    else
      Refused(S, "Last", last, "is no date and time");
  }
  Number(Read, S, "Interval", p.UpdateInterval, 0, 4);
  Number(Read, S, "Proxy", p.UpdateProxy, 0, 2);
  Text(Read, S, "Address", p.ProxyAddress, p.ProxyAddress);
  Text(Read, S, "Name", p.ProxyName, p.ProxyName);
  Number(Read, S, "Port", p.ProxyPort);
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
// What the saves would write of the preferences right after the read: the base a save sets
// the session's values against.
static SettingsFile::Baseline PreferencesBaseline;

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
    PreferencesBaseline = {};
    if (const int err = s->ReadError()) {
      // Never written either: the preferences it holds are not replaced by the defaults.
      PreferencesUnread = true;
      ZvPrint("Cannot read the preferences %s: %s; the defaults are used and the file is left as it is.\n",
              QFile::encodeName(s->fileName()).constData(), safefile::FileErrorText(err).c_str());
      PreferencesReadWrite(true, s->Values());
      return s->Status();
    }
    if (const std::string line = s->StartLine("the preferences"); !line.empty()) ZvPrint("%s\n", line.c_str());
    // A first start after the organisation was renamed reads the older store, never
    // writing or removing it.
    if (s->allKeys().isEmpty()) s = OpenUserStore(kOldStoreOrganization);
    PreferencesReadWrite(true, s->Values());
    // What the saves would write of the values as read: a value the read did not take is
    // left as the file has it unless the session changes it. (Read from the older store,
    // every value is this session's to write.)
    PreferencesBaseline = s->TakeBaseline([](QSettings& S) { PreferencesReadWrite(false, S); });
    return s->ReadError() ? 0 : s->Status();
  }
  if (!UserStoreWritable()) return win32::kAccessDenied;
  if (!PreferencesBaseline.File.isEmpty()) s->UseBaseline(PreferencesBaseline);
  PreferencesReadWrite(false, s->Values());
  const uint32_t status = SyncUserStore(*s);
  if (s->Wrote()) PreferencesBaseline = s->CurrentBaseline();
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
