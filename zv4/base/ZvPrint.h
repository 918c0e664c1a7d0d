#pragma once
// Printing into the output window, from any thread. With a main window the texts
// travel as events (1011 plain, 1012 HTML, 1002 ready lines) and the GUI thread shows
// them; without one (command-line tools, tests of other libraries) they go to a sink
// that writes to stdout and that tests can replace.
#include <functional>
#include <string>

// printf-style into 512 bytes (cut to 511 characters); no line break is added.
void ZvPrint(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// Text as it is, at any length: a line its maker bounded already (one that names outside
// text, bounded and escaped by ZvOneLine, whose characters may take more than 511 bytes).
void ZvPrintText(const std::string& Text);
// The same, shown as HTML.
void ZvPrintHtml(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// A ready line without its line break (the probe library's messages): held while
// output is held, then printed with "\n".
void ZvPrintLine(const char* Text);

// Where texts go while no main window exists. Html tells plain text from HTML.
using ZvPrintSink = std::function<void(const std::string& Text, bool Html)>;
// Installs a sink; an empty function restores the stdout sink. Returns the previous.
ZvPrintSink SetZvPrintSink(ZvPrintSink Sink);

// Collects everything printed through the sink for the life of the object (tests).
class ScopedPrintCapture {
 public:
  ScopedPrintCapture();
  ~ScopedPrintCapture();
  std::string Text() const;  // all texts, in order, HTML included as it is
  void Clear();

 private:
  ZvPrintSink Previous;
  struct State;
  State* S;
};
