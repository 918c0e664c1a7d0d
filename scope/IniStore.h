#pragma once
// A small INI store: sections of key=value entries kept in file order, with values
// stored as hexadecimal bytes followed by a check byte (the 8-bit sum of the bytes). The
// file is its user's text: a save edits only the lines of what the session changed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
  // of it is taken, and it is not written).
  uint32_t Open(const std::string& Path);
  // Whether Text is a file of the store's layout: empty, or the one NUL byte of a new
  // file, or lines (after a UTF-8 byte-order mark) that are blank, a comment (";" or "#"),
  // a section ("[" name "]") or, after the first section, an entry; no control character
  // but a tab and a CR.
  static bool IsStoreText(const char* Text, size_t Size);
  // Writes what the session changed to Path and empties the store; returns 0 or a Win32
  // error (a store that is not loaded writes nothing and returns 0). The file is its
  // user's text: it is read again and edited (IniText.h), a changed entry's value replaced
  // on its own line, a new entry at the end of its section (a new section at the end), a
  // removed entry's line taken out; every other line stays byte for byte. What the session
  // changed is set against what the program wrote right after the load (TakeBaseline), or
  // else against the file as this store read it. A file that is empty (or the one NUL byte
  // of a new file) gets the store's own layout. The text goes into a private new file of a
  // name nobody can guess, created in the checked folder, which is then renamed over the
  // file; nothing is written when nothing changed.
  uint32_t Save(const std::string& Path);
  // Empties the store without writing.
  void Close();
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
  // store; the result is what the saves of Path set the session's settings against, so an
  // entry the load refused (a check byte that does not match, a value out of its range or
  // table) that the session left alone keeps its line as the file has it.
  void TakeBaseline(const std::string& Path, const std::function<void(IniStore&)>& Write);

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

  using Entries = std::map<std::pair<std::string, std::string>, std::string>;
  Entries All() const;

  std::vector<Section> Sections;
  bool IsLoaded = false;
  // What the saves of BaselinePath set the session's settings against.
  Entries Baseline;
  std::string BaselinePath;
};

}  // namespace scope
