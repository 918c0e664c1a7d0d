/*
 * Turns Intel HEX text into images of sorted, merged blocks and picks the file of a folder that
 * should update a device. A LorSearch carries the state between three steps: SearchFiles lists the
 * candidates, SearchProcess is called until it no longer returns kIoPending, and SearchDevice
 * compares link dates. Listing a folder again keeps what was parsed from files whose write time is
 * unchanged. GetFileTargetInfo follows the addresses found in an image through ReadImage, which
 * also notices gaps. Results are Win32 error numbers, with 0 for success.
 */
#include "HexImage.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "DebugTrace.h"
#include "FileMap.h"
#include "LorMail.h"
#include "Win32Error.h"

namespace lor {

namespace {

// The largest HEX file the search reads (a probe's firmware is a few hundred kilobytes),
// and the Win32 error for a file over it ("The file size exceeds the limit allowed").
constexpr uint64_t kMaxSearchFile = uint64_t(64) << 20;
constexpr uint32_t kFileTooLarge = 223;

// Put together byte by byte, so the result is little-endian on any host and p needs no alignment.
uint32_t ImageWord32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A NUL-terminated text of at most 256 bytes at an image address; what can be read.
std::string ImageText(const LorImage& Image, uint32_t Address) {
  // ReadImage's result is ignored on purpose of the zeroed buffer: it copies the bytes up to the
  // first gap even when it fails, so a short text near the end of the image is still read, and an
  // address outside gives an empty text.
  uint8_t buffer[256] = {};
  ReadImage(Image, Address, buffer, sizeof buffer);
  buffer[255] = 0;
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

uint32_t ParseIntelHex(const uint8_t* Data, size_t Size, LorImage* Image, intelhex::Error* Why) {
  Image->Clear();
  intelhex::Error why;
  if (!intelhex::ReadBlocks(Data, Size, &Image->Blocks, &why)) {
    if (Why) *Why = why;
    return why.Kind == intelhex::Fault::Checksum ? win32::kCrc : win32::kInvalidData;
  }
  Image->Blocks.shrink_to_fit();
  for (const ImageBlock& b : Image->Blocks) Image->TotalSize += b.Length();
  return 0;
}

uint32_t SortAndMerge(std::vector<ImageBlock>* Blocks, LorImage* Image) {
  // Blocks must not be the image's own vector, since this would empty it before the sort.
  Image->Clear();
  // Two blocks that give the same bytes: which of them is meant is not known.
  if (!intelhex::SortAndMerge(Blocks)) return win32::kInvalidData;
  Image->Blocks = std::move(*Blocks);
  Blocks->clear();
  for (const ImageBlock& b : Image->Blocks) Image->TotalSize += b.Length();
  return 0;
}

uint32_t ReadHexFile(const std::string& Path, LorImage* Image, std::string* Why) {
  Image->Clear();
  FileMapping map;
  uint32_t st = MapReadOnly(Path.c_str(), &map);
  if (st) return st;
  // Below this limit the cast to size_t loses nothing, even where size_t has 32 bits.
  if (map.Size >= (uint64_t(1) << 32)) {
    UnmapFile(&map);
    return win32::kNotEnoughMemory;
  }
  intelhex::Error why;
  // Caught here so that the mapping is still released and callers see an error number instead of
  // an exception.
  try {
    st = ParseIntelHex(map.View, size_t(map.Size), Image, &why);
    if (st) {
      DebugPrint("Lor: %s: %s\n", Path.c_str(), intelhex::ErrorText(why).c_str());
      if (Why) *Why = intelhex::ErrorText(why);
    }
  } catch (const std::bad_alloc&) {
    Image->Clear();
    st = win32::kNotEnoughMemory;
  }
  // A file written anew while it was read: what was read is not the firmware.
  if (MappingChanged(map)) {
    Image->Clear();
    st = win32::kFileInvalid;
  }
  UnmapFile(&map);
  return st;
}

uint32_t ReadImage(const LorImage& Image, uint32_t Address, uint8_t* Buffer, uint32_t Length) {
  // 64 bits keep the end from wrapping: 0xFFFFFFF0 plus 0x20 is 0x100000010, not 0x10. The walk
  // relies on ascending blocks, since a block that starts beyond at proves a gap. The bytes before
  // the gap have been copied by then, and a Length of 0 succeeds.
  uint64_t at = Address;
  const uint64_t end = uint64_t(Address) + Length;
  for (const ImageBlock& b : Image.Blocks) {
    if (at >= end) break;
    const uint64_t bEnd = uint64_t(b.Address) + b.Length();
    if (bEnd <= at) continue;
    if (b.Address > at) break;  // a gap
    const uint64_t n = std::min(bEnd, end) - at;
    memcpy(Buffer + (at - Address), b.Data.data() + (at - b.Address), size_t(n));
    at += n;
  }
  return at >= end ? 0u : uint32_t(win32::kInvalidParameter);
}

uint32_t GetFileTargetInfo(LorFileInfo* Info, uint32_t Address, uint32_t DeviceId, TargetInfoFormat Format) {
  const bool v1 = Format == TargetInfoFormat::V1;
  uint8_t block[20];
  if (ReadImage(Info->Image, Address, block, v1 ? 20 : 16)) return win32::kInvalidParameter;
  uint32_t id, namePtr, datePtr, labelPtr;
  // V1 holds the device id itself, then the name, date and label addresses. V2 holds the address
  // of the id, then date, name and label.
  if (v1) {
    id = ImageWord32(block), namePtr = ImageWord32(block + 4), datePtr = ImageWord32(block + 8), labelPtr = ImageWord32(block + 12);
  } else {
    uint8_t idBytes[4];
    if (ReadImage(Info->Image, ImageWord32(block), idBytes, 4)) return 1306;
    id = ImageWord32(idBytes), datePtr = ImageWord32(block + 4), namePtr = ImageWord32(block + 8), labelPtr = ImageWord32(block + 12);
  }
  // Nothing in Info has been changed up to here, so a block of another device or layout leaves it
  // as it was.
  if (id != DeviceId) return 1306;
  Info->DeviceId = id;
  // Bytes of the date that are not in the image stay zero, and LinkDateValid judges the result.
  memset(Info->LinkDate, 0, 5);
  ReadImage(Info->Image, datePtr, Info->LinkDate, 5);
  if (!LinkDateValid(Info->LinkDate)) {
    const uint8_t* d = Info->LinkDate;
    DebugPrint("Lor: File linkDate %02X.%02X.%02X.%02X.%02X is no date\n", d[0], d[1], d[2], d[3], d[4]);
    return win32::kInvalidParameter;
  }
  Info->Label = TrimLabel(ImageText(Info->Image, labelPtr));
  Info->Name = ImageText(Info->Image, namePtr);
  Info->LinkTime = LinkDateToTime(Info->LinkDate);
  return 0;
}

void SearchFiles(LorSearch* Search, const std::string& Folder, const std::string& Pattern) {
  if (!Search) return;
  // Entries are unmarked first, marked again when their file turns up, and removed at the end if
  // still unmarked. A folder that cannot be opened therefore empties the list.
  for (LorSearchEntry& e : Search->Entries) e.Seen = false;
  if (DIR* dir = opendir(Folder.c_str())) {
    while (dirent* d = readdir(dir)) {
      // Case is ignored, so "*.hex" also finds "FW.HEX"; a leading dot must be matched by a dot in
      // the pattern.
      if (fnmatch(Pattern.c_str(), d->d_name, FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
      const std::string path = Folder + "/" + d->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      auto it = std::find_if(Search->Entries.begin(), Search->Entries.end(),
                             [&](const LorSearchEntry& e) { return e.Path == path; });
      if (it != Search->Entries.end()) {
        it->Seen = true;
        // A new write time sends the entry back for parsing; otherwise its status, even a failed
        // one, and its image are kept.
        if (it->WriteTime != time) {
          it->WriteTime = time;
          it->Status = win32::kIoPending;
        }
        continue;
      }
      LorSearchEntry e;
      e.Seen = true;
      e.Force = strncmp(d->d_name, "fd_", 3) == 0;
      e.Path = path;
      e.WriteTime = time;
      Search->Entries.push_back(std::move(e));
    }
    closedir(dir);
  }
  Search->Entries.remove_if([](const LorSearchEntry& e) { return !e.Seen; });
}

// Handles one waiting entry per call and returns kIoPending even after the last one, so three
// files take four calls. A file that fails gets its error as status and is not tried again.
uint32_t SearchProcess(LorSearch* Search) {
  if (!Search) return 0;
  for (LorSearchEntry& e : Search->Entries) {
    if (e.Status != win32::kIoPending) continue;
    // A candidate is read whole and kept: one far larger than any probe's firmware is
    // not read at all.
    struct stat st;
    if (stat(e.Path.c_str(), &st) == 0 && uint64_t(st.st_size) > kMaxSearchFile) {
      DebugPrint("Lor: %s is larger than %llu bytes; not read\n", e.Path.c_str(),
                 static_cast<unsigned long long>(kMaxSearchFile));
      e.Status = kFileTooLarge;
      return win32::kIoPending;
    }
    e.Status = ReadHexFile(e.Path, &e.Info.Image);
    return win32::kIoPending;
  }
  return 0;
}

uint32_t SearchDevice(LorSearch* Search, const LorDeviceInfo& Device, std::string* Path) {
  Path->clear();
  if (!Search) return 0;
  const time_t deviceTime = LinkDateToTime(Device.LinkDate);
  time_t reference = deviceTime;
  const uint8_t* d = Device.LinkDate;
  DebugPrint("Lor: Device linkDate: %02X.%02X.%02X.%02X.%02X\n", d[0], d[1], d[2], d[3], d[4]);
  // Fills e.Info as it tests. When both layouts fail, the error returned is that of V2.
  auto fits = [&](LorSearchEntry& e) {
    uint32_t st = GetFileTargetInfo(&e.Info, Device.TargetDataAddr, Device.DeviceId, TargetInfoFormat::V1);
    if (st) st = GetFileTargetInfo(&e.Info, Device.TargetDataAddr, Device.DeviceId, TargetInfoFormat::V2);
    return st;
  };
  // Counted ahead of the choice, because kSearchSingle depends on the total, which the loop below
  // does not know while it runs.
  size_t fitting = 0;
  for (LorSearchEntry& e : Search->Entries)
    if (e.Status == 0 && fits(e) == 0) ++fitting;
  const LorSearchEntry* newest = nullptr;
  uint32_t last = 0;
  for (LorSearchEntry& e : Search->Entries) {
    if (e.Status != 0) continue;
    last = fits(e);
    if (last) continue;
    const uint8_t* f = e.Info.LinkDate;
    DebugPrint("Lor: File linkDate: %02X.%02X.%02X.%02X.%02X\n", f[0], f[1], f[2], f[3], f[4]);
    const time_t t = e.Info.LinkTime;
    // A forced file ends the search. With a date other than the device's, even an older one, it is
    // the update; with the same date nothing is due, and picks made before it are dropped.
    if (e.Force) {
      if (t != deviceTime) {
        DebugPrint("Lor: Force=%s\n", e.Path.c_str());
        *Path = e.Path;
        break;
      }
      Path->clear();
      if ((Search->Flags & kSearchNewest) && newest) *Path = newest->Path;
      return 0;
    }
    if (t < reference) {
      DebugPrint("Lor: Older=%s\n", e.Path.c_str());
    } else if (t == reference) {
      DebugPrint("Lor: Same=%s\n", e.Path.c_str());
    } else {
      DebugPrint("Lor: Newer=%s\n", e.Path.c_str());
      *Path = e.Path;
    }
    // The reference rises with each newer file, so the latest one wins: for a device at day 10 and
    // files of days 12, 11 and 15, Path goes to 12, stays for 11 and ends at 15.
    if (t >= reference) reference = t;
    // A lone fitting file is taken whenever its date differs, even if it is older than the device.
    if ((Search->Flags & kSearchSingle) && fitting == 1 && t != deviceTime) {
      DebugPrint("Lor: Single=%s\n", e.Path.c_str());
      *Path = e.Path;
    }
    if (!newest || t > newest->Info.LinkTime) newest = &e;
  }
  // Until here Path is set only for an update. The newest file may still be named after this, but
  // with the result of the last parsed entry, which does not announce an update.
  if (!Path->empty()) return win32::kMoreData;
  if ((Search->Flags & kSearchNewest) && newest) *Path = newest->Path;
  return last;
}

uint32_t FindUpdateFile(const LorDeviceInfo& Device, const std::string& Folder, uint32_t Flags,
                        std::string* Path) {
  LorSearch search;
  search.Flags = Flags;
  SearchFiles(&search, Folder, "*.hex");
  while (SearchProcess(&search) == win32::kIoPending) {
  }
  return SearchDevice(&search, Device, Path);
}

}  // namespace lor
