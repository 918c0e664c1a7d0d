// libFuzzer harness over the control socket's command reader: any message parses or is
// refused with one line; a parsed command's request carries the bytes its values give
// (each number read back as the decimal it stands for, never cut), and its reply, over
// any answer bytes, is one line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PtyEdge.h"

using namespace usbser;

namespace {

void Check(bool Holds)
{
    if (!Holds)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size > kControlMessageMax)
        return 0;  // the daemon refuses longer messages whole
    const std::string Text(reinterpret_cast<const char *>(Data), Size);
    ControlCommand Command;
    std::string Error;
    if (!parseControlCommand(Text, Command, &Error)) {
        Check(!Error.empty());
        Check(Error.rfind("usage: ", 0) == 0 || Error.rfind("unknown command", 0) == 0 || Error == "empty command");
        return 0;
    }
    Check(!Command.Verb.empty());
    Check(Command.Input.size() <= 24);
    // Every number the command took reads back as the same value, decimal or 0x only.
    uint64_t Value = 0;
    for (size_t At = 0; At < Text.size();) {
        const size_t Begin = Text.find_first_not_of(" \t\n\v\f\r", At);
        if (Begin == std::string::npos)
            break;
        const size_t End = std::min(Text.find_first_of(" \t\n\v\f\r", Begin), Text.size());
        const std::string Word = Text.substr(Begin, End - Begin);
        if (parseControlNumber(Word, UINT64_MAX, Value)) {
            Check(Word[0] >= '0' && Word[0] <= '9');
            const bool Hex = Word.size() > 2 && (Word[1] == 'x' || Word[1] == 'X');
            Check(std::stoull(Hex ? Word.substr(2) : Word, nullptr, Hex ? 16 : 10) == Value);
        }
        At = End;
    }
    // The reply over answer bytes of the input itself, of any length.
    for (size_t Information : {size_t(0), Size / 2, Size, Size + 64}) {
        std::vector<uint8_t> Answer(Data, Data + Size);
        const std::string Reply = controlReply(Command, 0, Answer, Information);
        Check(Reply.rfind("ok", 0) == 0);
        Check(Reply.find('\n') == std::string::npos);
    }
    Check(controlReply(Command, 0xC000000D, {}, 0) == "error status 0xC000000D");
    return 0;
}
