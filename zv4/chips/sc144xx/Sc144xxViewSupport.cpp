/*
 * Turns register values into the text lines of a chip view and puts such lines on screen through
 * the host's view calls. Those calls name no view, so Sc144xxShowLines replaces the lines of
 * whichever view is current. The text functions keep no state of their own: what must outlast a
 * call, failed reads and sticky pin changes, sits in structures the caller passes in.
 */
#include "Sc144xxViewSupport.h"

#include <cstdio>
#include <cstring>

#include "Sc144xxChip.h"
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
  // Null is returned here and on failure alike; only *Existing tells the caller which it was.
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

uint32_t Sc144xxViewRead(Sc144xxUnread& Unread, uint32_t Address, uint32_t Bytes) {
  uint32_t Value = 0;
  if (Sc144xxPollRead(Address, Bytes, &Value)) return Value;
  Unread.Add(Address);
  return 0;
}

std::string Sc144xxLevelText(Sc144xxPortLevels& Levels, uint16_t Value, unsigned Pin, bool Unread) {
  if (Unread) return "??";
  const uint16_t Bit = uint16_t(1u << Pin);
  std::string Text;
  // Sticky keeps the mark after the level returns: with Reference 0x0001, one Value of 0 leaves
  // pin 0 highlighted on later calls, even at H, until the caller clears Sticky.
  if (((Value ^ Levels.Reference) & Bit) || (Levels.Sticky & Bit)) {
    Levels.Sticky |= Bit;
    Text += kSc144xxHighlight;
  }
  Text += (Value & Bit) ? "H " : "L ";
  return Text;
}

std::string Sc144xxFreezeLine(uint16_t Freeze, unsigned TopBit) {
  // Indexed by bit number, so TopBit may be 8 at most.
  static const char* const kNames[9] = {"DIP,", "TIM0,", "TIM1,", "WDOG,", "DMA0,", "DMA1,", "DMA2,", "DMA3,", "USB,"};
  // Highlighted for any bit of the register, also one that has no name.
  const uint16_t Shown = uint16_t(Freeze & ((2u << TopBit) - 1));
  std::string Line = Freeze ? std::string(1, kSc144xxHighlight) + "FREEZE=" : "FREEZE=";
  for (int Bit = int(TopBit); Bit >= 0; --Bit)
    if ((Shown >> Bit) & 1) Line += kNames[Bit];
  return Line;
}

std::string Sc144xxListItem(const char* Names, unsigned Index) {
  const char* At = Names;
  for (unsigned i = 0; i < Index; ++i) {
    At = std::strchr(At, '|');
    if (!At) return {};
    ++At;
  }
  const char* End = std::strchr(At, '|');
  return End ? std::string(At, size_t(End - At)) : std::string(At);
}

std::string Sc144xxMhz(const char* Key, double Hz) { return FormatText("%s=%2.3f MHz ", Key, Hz / 1000000.0); }
