#pragma once
// A fresh process state for each configuration test: private HOME and XDG folders (the
// settings class is pointed at them, since it caches its folder per process), a private
// working folder, default hooks, and fresh configuration and preference records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>

#include <string>

#include "TempDir.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvOldIni.h"
#include "ZvPreferences.h"

inline QApplication* TestApp() {
  static int argc = 1;
  static char name[] = "zv_setup_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

class SetupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(Home.ConfigDir()));
    OldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(Project.Path())));
    RestoreDefaultConfigHooks();
    ForgetOldIni();
    ZvPreferences = ZvPreferencesRecord{};
    ResetLayoutRequested = false;
    RemoteMode = false;
    ResetConfigRecord();
  }
  void TearDown() override {
    QDir::setCurrent(OldCwd);
    RestoreDefaultConfigHooks();
    ResetLayoutRequested = false;
    RemoteMode = false;
  }

  // The user store of an organisation, as a plain settings object.
  static std::unique_ptr<QSettings> Store(const char* Organization = "Qel A/S") {
    auto s = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                         QString::fromUtf8(Organization), "Qel Zorvan 4");
    s->setFallbacksEnabled(false);
    s->setIniCodec("UTF-8");
    return s;
  }

  std::string ProjectFile(const char* Name) const { return Project.File(Name); }
  std::string WriteProjectFile(const char* Name, const std::string& Text) const {
    return Project.Write(Name, Text);
  }

  ScopedHome Home;
  TempDir Project;
  QString OldCwd;
};
