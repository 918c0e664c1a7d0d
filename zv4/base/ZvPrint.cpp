/*
 * Turns formatted and ready-made texts into events for the GUI thread, with a replaceable sink as
 * the fallback. The print functions build their text first and hand it to Emit, which turns to the
 * sink only when posting fails. One mutex covers both the sink call and the exchange of sinks, so
 * a sink must neither print nor install another sink itself.
 */
#include "ZvPrint.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "ZvEvents.h"

namespace {
std::mutex SinkLock;

void StdoutSink(const std::string& Text, bool) {
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fflush(stdout);
}

ZvPrintSink& CurrentSink() {
  static ZvPrintSink sink = &StdoutSink;
  return sink;
}

void Emit(uint16_t Code, std::string Text) {
  auto* event = new ZvCustomEvent(Code);
  event->Text = Text;
  if (ZvPostEvent(event)) return;
  if (Code == kZvOutputLine) Text += '\n';
  std::lock_guard<std::mutex> lock(SinkLock);
  CurrentSink()(Text, Code == kZvPrintHtml);
}

std::string Format512(const char* Format, va_list Args) {
  char buffer[512];
  int n = std::vsnprintf(buffer, sizeof buffer, Format, Args);
  // After a formatting error the buffer's content cannot be relied on, so the text becomes empty.
  if (n < 0) return {};
  return buffer;  // cut to 511 characters by vsnprintf
}
}  // namespace

void ZvPrint(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::string text = Format512(Format, args);
  va_end(args);
  Emit(kZvPrintText, std::move(text));
}

void ZvPrintText(const std::string& Text) { Emit(kZvPrintText, Text); }

void ZvPrintHtml(const char* Format, ...) {
  va_list args;
  va_start(args, Format);
  std::string text = Format512(Format, args);
  va_end(args);
  Emit(kZvPrintHtml, std::move(text));
}

void ZvPrintLine(const char* Text) { Emit(kZvOutputLine, Text ? Text : ""); }

ZvPrintSink SetZvPrintSink(ZvPrintSink Sink) {
  std::lock_guard<std::mutex> lock(SinkLock);
  ZvPrintSink previous = std::move(CurrentSink());
  CurrentSink() = Sink ? std::move(Sink) : ZvPrintSink(&StdoutSink);
  return previous;
}

struct ScopedPrintCapture::State {
  std::mutex Lock;
  std::string Text;
};

ScopedPrintCapture::ScopedPrintCapture() : S(new State) {
  State* s = S;
  Previous = SetZvPrintSink([s](const std::string& Text, bool) {
    std::lock_guard<std::mutex> lock(s->Lock);
    s->Text += Text;
  });
}

ScopedPrintCapture::~ScopedPrintCapture() {
  // The old sink goes back before S is freed: Emit holds SinkLock during the whole sink call, so
  // after the exchange no thread is still inside the lambda that uses S. Nested captures must end
  // in reverse order, since each restores the sink it found.
  SetZvPrintSink(std::move(Previous));
  delete S;
}

std::string ScopedPrintCapture::Text() const {
  std::lock_guard<std::mutex> lock(S->Lock);
  return S->Text;
}

void ScopedPrintCapture::Clear() {
  std::lock_guard<std::mutex> lock(S->Lock);
  S->Text.clear();
}
