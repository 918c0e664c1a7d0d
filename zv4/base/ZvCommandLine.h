#pragma once
// The one check of a command line and the one reader of the numbers in its words.
//
// Every line that runs as a command passes CommandLineRefusal first, whoever wrote it: the
// keyboard, a script line, the project's start-up command, a plug-in; the texts that are no
// whole line (a remote request's file names, a script's keys, a pasted symbol name) pass
// CommandTextRefusal. A line the input line would change as it is typed (a character it
// drops glues the words around it: "1<U+0085>2" would be typed as "12") or whose words
// would not be what they look like is refused whole, in one line, and nothing of it runs.
//
// Every number in a command's words (arguments, script spacings and waits, register
// numbers in a register name, counts) is read by ReadNumberWord: the whole word, no sign,
// no wrap.
//
// No widgets here; any thread.
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

// Why Text cannot be part of a command line, as one clause ("holds the control character
// U+0085"), or empty when it can. Refused: every character that one line of outside text
// shows by its number (ZvLookOf, OutsideText.h), so that what a line shows is what runs:
// control characters (C0 but the tab, DEL, C1), invisible format characters (Unicode
// category Cf: U+00AD, U+200B..U+200F, U+202A..U+202E, U+2060..U+2064, U+2066..U+2069,
// U+FEFF ...), line and paragraph separators, spaces other than the plain blank, characters
// that draw nothing (default-ignorable ones, variation selectors: U+034F, U+17B4, U+FE0F,
// U+E0101, U+3164 ...) or draw as a blank (U+2800 ...), code points Unicode leaves
// unassigned, lone surrogates and (for bytes) anything that is not UTF-8. A tab counts as a
// blank.
std::string CommandTextRefusal(const QString& Text);
std::string CommandTextRefusal(std::string_view Utf8);

// The most characters a command line takes (the input line's own limit): a longer line is
// refused whole, never cut to what fits.
constexpr int kCommandLineMax = 32767;

// CommandTextRefusal and the length (at most kCommandLineMax characters), then the words as
// SplitCommandWords takes them: a double quote opens
// a word and closes it (a blank or the line's end follows), and is closed in the line;
// outside quotes every "(", "[" and "{" of a word is closed in that word by its partner,
// and nothing closes what was not opened.
std::string CommandLineRefusal(const QString& Line);

// 'Error: <What> "<Text as one line of outside text>" <Reason>; not run.' (What and its
// blank left out when empty; one line). The text is shown as every line that names outside
// text shows it (ZvOneLine): a refused character by its number ("\u{202e}"), a byte that
// is no UTF-8 as "\x{ff}", cut after 200 characters with the count of those left out.
std::string CommandRefusalLine(const QString& Text, const std::string& Reason, const char* What = "");
std::string CommandRefusalLine(std::string_view Bytes, const std::string& Reason, const char* What = "");

// A whole word as an unsigned number in Base 10 or 16 (16: an optional "0x" or "0X"
// first), at least one digit, nothing else, and at most Max: true with Value, else false
// (Value 0). A value past Max is refused, never cut to its low bits.
bool ReadNumberWord(std::string_view Word, int Base, uint64_t Max, uint64_t* Value);

// The one reader of a number typed into a value editor (a watch, local or call-stack value, a
// dump area's bounds): the text but the blanks around it, hexadecimal with one optional "0x",
// at least one digit, nothing else, at most Max. True with Value; else false with Value 0 and
// Refusal (when given) saying why in one clause, the text shown as CommandRefusalLine shows
// it: "\"1x2\" is no hexadecimal number from 0 to FFFFFFFF". What cannot be read is never
// read as a part of it, 0 or its low bits.
bool ReadTypedHex(const QString& Text, uint64_t Max, uint64_t* Value, std::string* Refusal = nullptr);
