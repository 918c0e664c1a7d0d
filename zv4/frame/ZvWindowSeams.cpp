/*
 * Holds the table of functions through which the main window reaches other windows and commands.
 * Until an entry is replaced, a command prints that it is not available and a focus broadcast does
 * nothing, so callers need no null test.
 */
#include "ZvWindowSeams.h"

#include "ZvPrint.h"

namespace {
void NotAvailable(const char* What) { ZvPrint("%s: not available in this build.\n", What); }

// The entries are positional and many share one signature, so a swapped pair compiles but answers
// under the wrong name.
constexpr MainWindowSeams kDefaults{
    +[] { NotAvailable("Load"); },
    +[] { NotAvailable("Save memory to file"); },
    +[] { NotAvailable("Load memory from file"); },
    +[] { NotAvailable("Save crashdump"); },
    +[] { NotAvailable("Load crashdump"); },
    +[] { NotAvailable("Find symbol"); },
    +[](const char*) { NotAvailable("Find pattern"); },
    +[] { NotAvailable("RAM test"); },
    +[] { NotAvailable("Memory map"); },
    +[] { NotAvailable("Options"); },
    +[](const char*) { NotAvailable("Source locations"); },
    +[] { NotAvailable("Breakpoints"); },
    +[] { NotAvailable("Watch"); },
    +[] { NotAvailable("CPU Registers"); },
    +[] { NotAvailable("Zorvan Help"); },
    +[] { NotAvailable("Update Zorvan"); },
    +[] { NotAvailable("Jump to"); },
    // The symbol browser, the source windows and the disassembly window do not exist
    // yet: a broadcast reaches nobody.
    +[](ZvFocus*) {},
    +[](ZvFocus*) {},
    +[](ZvFocus*) {},
};
}  // namespace

MainWindowSeams WindowSeams = kDefaults;

void RestoreDefaultWindowSeams() { WindowSeams = kDefaults; }
