#pragma once
// The table over the files the suite writes by a fixed or user-given name, in a folder
// somebody else can write (a team's share, an unpacked archive): under the name they
// planted a dangling link, a link to a file of the user's, a hard link to it, or a pipe.
// Each component adds its own rows in its own test folder: a row drives the component's
// real code that writes the file. For every planted kind the target stays untouched, the
// name is either left as it was (the write refused) or is a new plain file of one link
// (the write done as a new file), and one line of what the code said names the file and
// the reason. Run as root, the names are planted by the throwaway user 65534.
#include <functional>
#include <string>
#include <vector>

namespace planted {

enum class Plant { DanglingLink, LinkToFile, HardLink, Pipe };

struct Kind {
  const char* What;
  Plant How;
  const char* Said;  // what the line about the name says
};
// The four kinds, in the order above.
extern const std::vector<Kind> kKinds;

// Puts Name into Folder as How says, pointing at Victim (a file of the user's, which
// exists unless the link is dangling). Owned by the throwaway user when run as root.
void PlantName(const std::string& Folder, const std::string& Name, Plant How, const std::string& Victim);
// The victim for Name in the user's folder Own: written with a known text, or (for a
// dangling link) a path that does not exist.
std::string MakeVictim(const std::string& Own, const std::string& Name, Plant How);
// Checks that the victim made by MakeVictim is as it was.
void ExpectUntouched(const std::string& Victim, Plant How, const std::string& Name);
// The number of lines of Said that hold Name followed by the reason of Kind.
size_t LinesSaying(const std::string& Said, const std::string& Name, const Kind& K);

// One file the suite writes.
struct Row {
  std::string What;  // "the CR16C trace"
  // The name in the folder (may lie in sub-folders, which the table creates).
  std::string Name;
  // Makes the component write Name in Folder (an absolute path) through its own code;
  // returns what it said (output window, trace or message lines).
  std::function<std::string(const std::string& Folder)> Write;
  // An append (a log) refuses a file with other links instead of writing a new one.
  bool Appends = false;
  // The file lies in a folder of the user's own, made by the one folder maker (settings,
  // the bus's services folder): in a folder others can write it is refused whole, in one
  // line that names the folder, and the planted names are met in a folder of the user's.
  bool OwnFolder = false;
};

// Runs Rows over every planted kind (gtest expectations).
void ExpectNoWriteThroughPlantedNames(const std::vector<Row>& Rows);

// What a reader of a name from outside (a project's, the debug information's, a command's
// argument) may be handed that is no plain file: a pipe nobody writes (a reader that opens
// it waiting hangs for good), /dev/zero (one that reads to the end fills the memory), a
// link to it (where links are followed), and a folder. Each reader's test drives its real
// code over them: it returns, says one line with the reason, and writes nothing.
struct HostileInput {
  const char* What;
  std::string Path;
  const char* Said;  // what the line about it says
};
// Makes the pipe, the link and the folder in Folder.
std::vector<HostileInput> HostileInputs(const std::string& Folder);

}  // namespace planted
