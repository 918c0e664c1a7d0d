#pragma once
// The Win32 error that stands for the status of a settings object.
#include <QSettings>

#include <cstdint>

#include "Win32Error.h"

inline uint32_t SettingsStatusError(const QSettings& Settings) {
  switch (Settings.status()) {
    case QSettings::NoError: return 0;
    case QSettings::AccessError: return win32::kAccessDenied;
    case QSettings::FormatError: return win32::kInvalidData;
  }
  return win32::kGenFailure;
}
