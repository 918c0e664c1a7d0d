#pragma once
// The table of outside text that tries to be more than text: markup, image tags, links and
// style sheets naming files, character references, control characters, directional
// overrides. Each view that shows outside text feeds every row through its real code and
// checks that the text shows as written (control characters as their signs) and that no
// file the text names was opened: the names point into a trap folder watched for opens
// (inotify), so a view that loads what a text names is caught without blocking on it (a
// FIFO would hang the test, /dev/zero end it; the program's own tests of those use a
// child process).
#include <QString>
#include <string>
#include <vector>

#include "TempDir.h"

namespace hostile {

// A folder holding a picture, a page and a style sheet that the rows name by their
// absolute paths, watched for any open of a file in it.
class ResourceTrap {
 public:
  ResourceTrap();
  ~ResourceTrap();
  ResourceTrap(const ResourceTrap&) = delete;
  ResourceTrap& operator=(const ResourceTrap&) = delete;
  const std::string& Path() const { return Folder.Path(); }
  std::string File(const std::string& Name) const { return Folder.File(Name); }
  // The names of the trap's three files opened since the trap was made or last asked
  // (comma-separated; empty when none was). A test may keep other files in the folder.
  std::string Opened();

 private:
  TempDir Folder;
  int Watch = -1;
};

struct Text {
  std::string What;
  QString Written;  // what the view is given
  QString Shown;    // what it shows (the same but for control characters)
  bool OneLine;     // holds no line break (a one-line view shows it whole)
};
// Every row, its names pointing into Trap.
std::vector<Text> Texts(const ResourceTrap& Trap);
// Short rows (at most 30 characters, one line each) for views of names with a bound (a
// symbol's, a task's): their names are relative, so the test works in the trap's folder.
std::vector<Text> ShortTexts();

}  // namespace hostile
