#pragma once
// Writing a crash dump: the file with its checked writes, and the job that the save
// dialog runs one step per event (header, CPU registers, SDI+ registers, then one memory
// section of at most 4096 bytes per step). Every write is checked: a failed write ends
// the job with its reason. GUI thread only (the target is read through the memory API).
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "SafeFile.h"
#include "TargetMemory.h"
#include "ZvConfig.h"

// The SDI+ debug registers for the type-2 section: a malloc'ed block of {id, value} pairs
// and its size; null (the default) while no SDI+ module provides them.
extern void* (*CrashdumpSdiSnapshot)(uint32_t* Size);

class CrashdumpFile {
 public:
  ~CrashdumpFile();
  // Creates (replaces) the file; false with Error "Cannot create <path>: <reason>".
  bool Create(const std::string& Path);
  // The same in the folder Target opened (ZvProjectWrite.h).
  bool Create(const safefile::WriteTarget& Target);
  bool WriteHeader();
  // One section: its 16-byte header and Length data bytes, in one write.
  bool WriteSection(uint32_t Type, uint32_t Space, uint32_t Address, const void* Data, uint32_t Length);
  // Flushes and closes; false when the data could not be written out.
  bool Close();
  bool IsOpen() const { return File != nullptr; }
  const std::string& Error() const { return ErrorText; }

 private:
  bool Write(const void* Data, size_t Length);
  std::FILE* File = nullptr;
  std::string Path, ErrorText;
};

// An area's text for errors and the progress label; false (with Error) for an area whose
// end lies below its start (Address + Size - 1 past 32 bits).
bool CheckDumpArea(const DumpArea& Area, std::string* Error);

class CrashdumpJob {
 public:
  enum StepResult { kMore, kDone, kFailed };
  // Checks the areas and creates the file (Step 0 next); false with Error().
  bool Start(const std::string& Path, const std::list<DumpArea>& Areas);
  bool Start(safefile::WriteTarget Target, const std::list<DumpArea>& Areas);
  // Runs the next step; the progress label's text is Label() afterwards.
  StepResult RunStep();
  const std::string& Label() const { return LabelText; }
  const std::string& Error() const { return ErrorText; }
  uint64_t Done() const { return DoneBytes; }
  uint64_t Total() const { return TotalBytes; }
  // Bytes of the areas that could not be read: the dump leaves them out (no fill is saved
  // as memory), so that a reader of the dump finds them unread.
  uint64_t Unread() const { return UnreadBytes; }
  int Step() const { return CurrentStep; }

 private:
  StepResult Fail(const std::string& Text);
  CrashdumpFile File;
  std::list<DumpArea> Areas;
  std::list<DumpArea>::const_iterator Area;
  bool AreaStarted = false;
  uint32_t Space = 0, Address = 0, Remaining = 0;
  uint64_t DoneBytes = 0, TotalBytes = 0, UnreadBytes = 0;
  TargetReader Reader;  // once the link failed, no more is asked
  int CurrentStep = 0;
  std::string LabelText, ErrorText;
};
