#pragma once
// A small INI store: sections of key=value entries kept in file order, with values
// stored as hexadecimal bytes followed by a check byte (the 8-bit sum of the bytes).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scope {

class IniStore {
 public:
  static constexpr size_t kMaxName = 27;
  static constexpr size_t kMaxKey = 24;
  static constexpr size_t kMaxValue = 258;
  // The largest file read: a whole settings file is under a kilobyte; what is larger is
  // refused rather than parsed, so what the store holds stays small.
  static constexpr size_t kMaxFileSize = 256 * 1024;
  // The Win32 error for a file over that size ("The file size exceeds the limit allowed").
  static constexpr uint32_t kFileTooLarge = 223;

  // The Win32 error for a file that is not of the store's layout ("The data is invalid").
  static constexpr uint32_t kNotStoreText = 13;

  // Parses a file into the store, unless the store is already loaded. A missing file
  // is created holding one NUL byte. Returns 0 or a Win32 error: the folder must be this
  // user's own and not writable by others (5), the file a plain file, not a link (5), of
  // at most kMaxFileSize bytes (223), of the store's layout (IsStoreText, else 13: nothing
  // of it is taken, and it is not rewritten).
  uint32_t Open(const std::string& Path);
  // Whether Text is a file of the store's layout: empty, or the one NUL byte of a new
  // file, or lines that are blank, a section ("[" name "]") or, after the first section,
  // an entry; no control character but a tab and a CR.
  static bool IsStoreText(const char* Text, size_t Size);
  // Writes a loaded store to Path and empties it; returns 0 or a Win32 error (a store
  // that is not loaded writes nothing and returns 0). The store is empty afterwards
  // either way, so the next Open reads the file again. The text goes into a private new
  // file of a name nobody can guess, created in the checked folder, which is then
  // renamed over the file.
  uint32_t Save(const std::string& Path);
  bool Loaded() const { return IsLoaded; }

  void Parse(const char* Text, size_t Size);
  std::string Serialize() const;

  // Fills Out with N bytes only when the entry exists, holds 2N+2 hex digits and its
  // check byte matches.
  bool ReadBytes(const std::string& Section, const std::string& Key, void* Out, size_t N) const;
  // Stores the bytes, creating the section and entry at the end when missing; a null
  // buffer or N = 0 removes the entry.
  void WriteBytes(const std::string& Section, const std::string& Key, const void* Bytes, size_t N);

  // The raw value text of an entry, or null.
  const std::string* Value(const std::string& Section, const std::string& Key) const;

  // Taken after a load of the file Path: Write (what a save writes) is run on a copy of the
  // store. Until another file is opened, a WriteBytes that would store the very text Write
  // stored there (the session left that setting as the read made it) keeps the entry as the
  // file held it: an entry the read refused (a check byte that does not match, a value
  // out of its range or table) is written back as it was read.
  void TakeAsRead(const std::string& Path, const std::function<void(IniStore&)>& Write);

 private:
  struct Entry {
    std::string Key, Value;
  };
  struct Section {
    std::string Name;
    std::vector<Entry> Entries;
  };
  Section* FindSection(const std::string& Name);
  const Section* FindSection(const std::string& Name) const;

  std::vector<Section> Sections;
  bool IsLoaded = false;
  // The entries TakeAsRead found that a save would change, as read and as written then.
  struct AsReadEntry {
    std::string Section, Key, Read, Start;
  };
  std::vector<AsReadEntry> AsRead;
  std::string AsReadPath;
  bool KeepAsRead = false;  // the file opened is the one AsRead was taken of
};

}  // namespace scope
