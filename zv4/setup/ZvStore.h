#pragma once
// The per-user settings store of an organisation, application "Qel Zorvan 4": INI form
// under $XDG_CONFIG_HOME, UTF-8, no fallback to the system-wide scope.
#include <QSettings>

#include <memory>

std::unique_ptr<QSettings> OpenUserStore(const char* Organization);
