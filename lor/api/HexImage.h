#pragma once
// Firmware images: Intel HEX files read into sorted contiguous blocks, the target
// information an image carries, and the choice of an update file among the HEX files of
// a folder.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "IntelHex.h"
#include "MirkApi.h"  // LorDeviceInfo

namespace lor {

// Bytes at an address, contiguous: the suite's HEX reader gives them.
using ImageBlock = intelhex::Block;

struct LorImage {
  std::vector<ImageBlock> Blocks;  // ascending addresses, merged runs
  uint64_t TotalSize = 0;
  void Clear() {
    Blocks.clear();
    TotalSize = 0;
  }
};

// Reads Intel HEX text into the image. 0, 13 (bad text, an address record whose length is
// not 2, a record cut short at the end, no end record, two records for the same bytes, no
// data byte) or
// 23 (bad record checksum); on an error the image is empty and *Why (when given) says
// where and what.
uint32_t ParseIntelHex(const uint8_t* Data, size_t Size, LorImage* Image, intelhex::Error* Why = nullptr);
// Sorts the blocks by address and merges each run of adjoining blocks into one. 0, or 13
// when two blocks give the same address (the image is then empty).
uint32_t SortAndMerge(std::vector<ImageBlock>* Blocks, LorImage* Image);
// Maps the file, parses, sorts and merges; on any error (a file without data bytes, or
// without its end record, too) the image is empty and *Why (when given) holds the line
// that says where and what, when the text was at fault.
uint32_t ReadHexFile(const std::string& Path, LorImage* Image, std::string* Why = nullptr);
// Copies Length bytes from Address; 87 when some byte is not in the image.
uint32_t ReadImage(const LorImage& Image, uint32_t Address, uint8_t* Buffer, uint32_t Length);

enum class TargetInfoFormat { V1, V2 };

struct LorFileInfo {
  LorImage Image;
  uint32_t DeviceId = 0;
  uint8_t LinkDate[5] = {};
  time_t LinkTime = 0;
  std::string Label, Name;
};

// Reads the target information at Address: 0, 87 (not in the image, or a link date that
// is no date: LinkDateValid) or 1306 (another device). The pointers in the block are
// 32-bit image addresses.
uint32_t GetFileTargetInfo(LorFileInfo* Info, uint32_t Address, uint32_t DeviceId, TargetInfoFormat Format);

struct LorSearchEntry {
  bool Seen = false;
  bool Force = false;  // the file name begins with "fd_"
  std::string Path;
  int64_t WriteTime = 0;  // nanoseconds
  LorFileInfo Info;
  uint32_t Status = 997;  // 997 waiting, 0 parsed, else the error of the parse
};

struct LorSearch {
  uint32_t Flags = 0;  // bit 0 single, bit 1 newest
  std::list<LorSearchEntry> Entries;
};

constexpr uint32_t kSearchSingle = 1, kSearchNewest = 2;

void SearchFiles(LorSearch* Search, const std::string& Folder, const std::string& Pattern);
uint32_t SearchProcess(LorSearch* Search);
// 234 when an update is due (Path names it); Path is empty or names a file otherwise.
uint32_t SearchDevice(LorSearch* Search, const LorDeviceInfo& Device, std::string* Path);
// The one-shot search of the dialogs: "*.hex" of Folder.
uint32_t FindUpdateFile(const LorDeviceInfo& Device, const std::string& Folder, uint32_t Flags,
                        std::string* Path);

}  // namespace lor
