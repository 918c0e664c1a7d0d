#pragma once
// The load pipeline against a virtual probe served in the test's own process, reached
// through the real MirkApi.so: the symbol database reads real files, the memory layer
// writes through the probe, and the areas of the registry are the real classes or the
// flash area below.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdint>
#include <string>
#include <vector>

#include "ObjcopyBinary.h"
#include "TargetFixture.h"
#include "ZvMap.h"
#include "ZvlLoad.h"

QApplication& LoadTestApp();

// A NOR flash over the target's memory, programmed from the host through the raw access:
// erase sets the sectors that a range touches to 0xFF, a write only clears bits (a write
// that would set one is refused, nothing written), a compressed write is expanded with
// liblzf first. It records what the pipeline asked of it.
class NorTestArea : public ZvMap {
 public:
  NorTestArea(uint32_t First, uint32_t Last, uint32_t SectorSize, uint32_t Caps);

  struct WriteCall {
    uint32_t Address;
    uint32_t Length;      // as sent (the stream length when compressed)
    bool Compressed;
    std::vector<uint8_t> Bytes;  // what was programmed (expanded)
  };
  struct EraseCall {
    int32_t Space;
    uint32_t Address, Size, Flags;
  };

  bool Control(uint32_t Code, MapGeometry* Geometry, FlashIdentity* Extra) override;
  bool Erase(int32_t Space, uint32_t Address, uint32_t Size, uint32_t Flags) override;
  bool Write(int32_t Space, uint32_t Address, const void* Data, uint32_t Length,
             uint32_t Flags) override;
  ReadVerdict Check(int32_t Space, uint32_t Address, uint32_t Length, uint32_t* Crc) override;

  // Reported by Control(MapOpen).
  MapGeometry Geometry{};
  uint32_t OpenCaps;
  bool OpenFails = false;
  bool CheckFails = false;
  // Every erase or write is refused (recorded, nothing changed).
  bool EraseFails = false;
  bool WriteFails = false;
  // Flips bit 0 of the byte at this address whenever it is programmed (0: none).
  uint32_t CorruptAddress = 0;
  // Called before every write, and before every check (a test can stop the run there).
  std::function<void()> OnWrite;
  std::function<void()> OnCheck;

  std::vector<uint32_t> Codes;  // control codes received, in order
  std::vector<EraseCall> Erases;
  std::vector<WriteCall> Writes;
  std::vector<std::pair<uint32_t, uint32_t>> Checks;  // address, length
  uint32_t RefusedWrites = 0;
};

// Intel HEX text of the given pieces (address, bytes), 16 data bytes a line.
std::string IntelHex(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Pieces);
// arm-none-eabi-objcopy -O binary of an ELF file; empty when the tool failed.
// zlib's CRC-32 without its final inversion (the suite's check value).
uint32_t ZlibCheckValue(const uint8_t* Data, uint32_t Length);
// Repeating, poorly compressible bytes.
std::vector<uint8_t> PatternBytes(uint32_t Length, uint32_t Seed);
// Code-like bytes that compress (text repeated near and far, pieces that do not, runs),
// an erased-looking page at 0x900 (as far as Length reaches) and 0x200 bytes that do not
// compress at the end (all of them when Length is no more).
std::vector<uint8_t> CompressibleBytes(uint32_t Length, uint32_t Seed);

// The areas' seams installed, no area, the load seams, queue, files and state as at start.
void ResetLoadPipeline();

class LoadTest : public TargetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // LoadSet Index: path, flags (0x01 enabled added), format, relocation, offset.
  void SetFile(int Index, const std::string& Path, uint32_t Flags, uint32_t Format = 0,
               uint32_t Relocation = 0, int32_t Offset = 0);
  // A flash area [First, Last] of SectorSize sectors, in the registry.
  NorTestArea* AddFlash(uint32_t First, uint32_t Last, uint32_t SectorSize = 1024,
                        uint32_t Caps = MapCapCompressedWrite);
  // Target memory of the SWD space.
  void Poke(uint32_t Address, const std::vector<uint8_t>& Bytes);
  std::vector<uint8_t> Peek(uint32_t Address, uint32_t Length);
  // Every byte of the SWD space reads 0xFF until written (erased flash).
  void EraseAll();
  // A whole load without the window; the printed text is in Output.
  bool Load();
  std::string Output() const { return Capture->Text(); }

  std::string SampleElf() const;
  std::string VariantElf() const;

  std::unique_ptr<ScopedPrintCapture> Capture;
};
