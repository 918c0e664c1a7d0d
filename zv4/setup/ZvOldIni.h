#pragma once
// Import of the previous generation's project file "Zorvan.ini": a plain INI text whose
// important values are binary records written as hexadecimal digits with a sum byte.
// The file is only read; the next SaveConfig writes "Zv4.ini" beside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Capacities of the parsed items, in characters. Longer items are refused with a line.
constexpr size_t kOldIniSectionChars = 27;
constexpr size_t kOldIniKeyChars = 24;
constexpr size_t kOldIniValueChars = 258;

struct OldIniKey {
  std::string Name;
  std::string Value;
};
struct OldIniSection {
  std::string Name;
  bool Valid;  // false when the name was too long: its keys are dropped
  std::vector<OldIniKey> Keys;
};

// Parses the text; lines about refused items go to Errors.
std::vector<OldIniSection> ParseOldIni(const uint8_t* Text, size_t Size,
                                       std::vector<std::string>* Errors);

// Called by LoadConfig when only "Zorvan.ini" exists in the current folder.
void ImportOldIni();
// The largest "Zorvan.ini" read: a larger one is refused with a line.
constexpr size_t kMaxOldIniSize = 2 * 1024 * 1024;
// Reads and parses the file (parsed once per process): a plain file, not a link, of at
// most kMaxOldIniSize bytes. Returns 0 or the Win32 error.
uint32_t ReadOldIni(const char* FileName);
// Parses Text as the file's contents (what ReadOldIni does once it has read them); lines
// about refused items are printed.
void UseOldIniText(const uint8_t* Text, size_t Size);
// 1 when the key exists and the sum byte matches; the bytes are written as decoded.
int GetOldIniRecord(const char* Section, const char* Key, uint8_t* Buffer, uint32_t Count);
// Empties Buffer, then copies the value cut to Capacity - 1 characters; 1 when found.
int GetOldIniString(const char* Section, const char* Key, char* Buffer, uint32_t Capacity);
// The memory-area type of an old area type (0: none).
uint32_t ConvertOldMapType(uint32_t OldType, uint32_t Option);

// Forgets the parsed file (tests).
void ForgetOldIni();
