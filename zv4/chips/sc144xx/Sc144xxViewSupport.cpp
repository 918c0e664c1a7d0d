#include "Sc144xxViewSupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZvPrint.h"

void Sc144xxShowLines(const std::vector<std::string>& Lines) {
  HostViewHome();
  HostViewClear();
  for (const std::string& Line : Lines) {
    HostViewPrint(Line.c_str());
    HostViewNewLine();
  }
}

void* Sc144xxOpenView(const FormId& Id, uint32_t Size, ViewPollFn OnPoll, const std::string& Title,
                   uint32_t Columns, uint32_t Rows, bool* Existing) {
  *Existing = ViewActivate(Id.A, Id.B, Id.C, Id.D);
  if (*Existing) return nullptr;
  void* Data = ViewCreate(Size, OnPoll, nullptr);
  if (!Data) {
    ZvPrint("ViewCreate failed.\n");
    return nullptr;
  }
  std::memset(Data, 0, Size);
  HostViewSetId(Id.A, Id.B, Id.C, Id.D);
  HostViewSetTitle(Title.c_str());
  HostViewSetSize(Columns, Rows, Rows);
  return Data;
}

std::string Sc144xxLevelText(Sc144xxPortLevels& Levels, uint16_t Value, unsigned Pin) {
  const uint16_t Bit = uint16_t(1u << Pin);
  std::string Text;
  if (((Value ^ Levels.Reference) & Bit) || (Levels.Sticky & Bit)) {
    Levels.Sticky |= Bit;
    Text += kSc144xxHighlight;
  }
  Text += (Value & Bit) ? "H " : "L ";
  return Text;
}

std::string Sc144xxFormat(const char* Fmt, ...) {
  char Buffer[256];
  va_list Args;
  va_start(Args, Fmt);
  std::vsnprintf(Buffer, sizeof Buffer, Fmt, Args);
  va_end(Args);
  return Buffer;
}

std::string Sc144xxMhz(const char* Key, double Hz) { return Sc144xxFormat("%s=%2.3f MHz ", Key, Hz / 1000000.0); }
