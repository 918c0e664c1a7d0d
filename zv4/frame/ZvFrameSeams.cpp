#include "ZvFrameSeams.h"

#include <QString>

#include "Win32Error.h"

namespace {
constexpr ZvFrameSeams kDefaults{
    +[] {}, +[] {},
    +[] {}, +[] {}, +[](const char*) {}, +[] {},
    +[] {}, +[] {}, +[] {}, +[] {}, +[] {},
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    +[] {}, +[] {}, +[] {}, +[] {}, +[] {}, +[] {}, +[](const char*) {}, +[] {}, +[] {}, +[] {},
    +[](const char*) { return false; }, +[] {}, +[](uint32_t) {},
    +[]() -> uint32_t { return win32::kNotSupported; }, +[] {},
    +[] {}, +[] {},
    +[](const QString&) {},
    +[] {}, +[] {}, +[] {}, +[](uint32_t, uint32_t) {}, +[] {}, +[] {}, +[] {},
    +[](const char*) {}, +[] {},
    +[](int, int, uint32_t, uint32_t, uint32_t, uint32_t, bool) {}, +[] {},
    +[](const char*, const char*) {}, +[](const char*) {}, +[](uint8_t) {},
    +[](uint32_t, uint32_t, uint32_t) {}, +[](const char*) {}, +[](uint32_t, uint32_t) {},
    +[](const char*) {}, +[] {},
    +[](const QString&) { return false; }, +[] {}, +[](const QString&) {}, +[] {},
};
}  // namespace

ZvFrameSeams FrameSeams = kDefaults;

void RestoreDefaultFrameSeams() { FrameSeams = kDefaults; }
