#include "CrashdumpImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CrashdumpFormat.h"

namespace {
std::string Text(const char* Format, uint32_t A, uint32_t B = 0, uint32_t C = 0) {
  char text[200];
  std::snprintf(text, sizeof text, Format, A, B, C);
  return text;
}

bool ByPlace(const CrashdumpSection& A, const CrashdumpSection& B) {
  return A.Space != B.Space ? A.Space < B.Space : A.Address < B.Address;
}
}  // namespace

bool ParseCrashdump(const uint8_t* Bytes, size_t Size, CrashdumpImage* Image, std::string* Error,
                    std::string* Partial) {
  *Image = CrashdumpImage{};
  std::string partial;
  auto leftOut = [&](const std::string& Clause) { partial += (partial.empty() ? "" : "; ") + Clause; };
  if (Size < 4 || std::memcmp(Bytes, kDumpMagic, 4) != 0) {
    *Error = "not a valid crashdump file";
    return false;
  }
  // The magic alone (or a cut header) holds no dump: the version word belongs to the header.
  if (Size < kDumpHeaderSize) {
    *Error = Text("the file ends inside the header (%u of %u bytes)", uint32_t(Size), kDumpHeaderSize);
    return false;
  }
  size_t at = kDumpHeaderSize;
  // A tail of at most 16 bytes (a last section of a header alone) is not looked at.
  while (at < Size && Size - at > kDumpSectionHeaderSize) {
    const uint8_t* p = Bytes + at;
    const uint32_t size = GetLe32(p), type = GetLe32(p + 4);
    if (size < kDumpSectionHeaderSize) {
      *Error = Text("the section at offset 0x%X has the size %u (at least 16)", uint32_t(at), size);
      return false;
    }
    if (size > Size - at) {
      *Error = Text("the section at offset 0x%X of 0x%X bytes runs past the end of the file (0x%X bytes)", uint32_t(at),
                    size, uint32_t(Size));
      return false;
    }
    CrashdumpSection s;
    s.FileOffset = uint32_t(at);
    s.Type = type;
    s.Space = GetLe32(p + 8);
    s.Address = GetLe32(p + 12);
    s.Data.assign(p + kDumpSectionHeaderSize, p + size);
    const uint32_t length = size - kDumpSectionHeaderSize;
    switch (type) {
      case kDumpCpuRegisters:
        // The registers are words; a part of one after the last whole word is not used.
        if (length % 4)
          leftOut(Text("the CPU register section at offset 0x%X holds %u bytes, its last %u are not a whole register",
                       uint32_t(at), length, length % 4));
        Image->Cpu = std::move(s);
        Image->HasCpu = true;
        break;
      case kDumpSdiRegisters:
        if (length % 8)
          leftOut(Text("the SDI+ register section at offset 0x%X holds %u bytes, its last %u are not a whole pair",
                       uint32_t(at), length, length % 8));
        Image->Sdi = std::move(s);
        Image->HasSdi = true;
        break;
      case kDumpMemory:
        // No address lies beyond 0xFFFFFFFF: the bytes that would are dropped.
        if (length && uint64_t(s.Address) + length - 1 > 0xFFFFFFFFull) {
          const uint64_t kept = 0x100000000ull - s.Address;
          leftOut(Text("the memory section at offset 0x%X (0x%X, 0x%X bytes) ends past the address space, ", uint32_t(at),
                       s.Address, length) +
                  Text("its last 0x%X bytes are not used", uint32_t(length - kept)));
          s.Data.resize(size_t(kept));
        }
        Image->Sections.push_back(std::move(s));
        break;
      default: break;
    }
    at += size;
  }
  // Sorted by place. A dump holds one value for a byte: sections that overlap are joined
  // when they agree on the bytes they share, and refuse the file when they do not.
  std::stable_sort(Image->Sections.begin(), Image->Sections.end(), ByPlace);
  std::vector<CrashdumpSection> kept;
  kept.reserve(Image->Sections.size());
  for (CrashdumpSection& s : Image->Sections) {
    if (kept.empty() || kept.back().Space != s.Space) {
      kept.push_back(std::move(s));
      continue;
    }
    CrashdumpSection& last = kept.back();
    const uint64_t lastEnd = uint64_t(last.Address) + last.Data.size(), end = uint64_t(s.Address) + s.Data.size();
    if (s.Address >= lastEnd) {
      kept.push_back(std::move(s));
      continue;
    }
    const size_t shared = size_t(std::min(lastEnd, end) - s.Address), into = size_t(s.Address - last.Address);
    const auto differ = std::mismatch(s.Data.begin(), s.Data.begin() + std::ptrdiff_t(shared),
                                      last.Data.begin() + std::ptrdiff_t(into));
    if (differ.first != s.Data.begin() + std::ptrdiff_t(shared)) {
      const uint32_t first = std::min(last.FileOffset, s.FileOffset), second = std::max(last.FileOffset, s.FileOffset);
      *Error = Text("the memory sections at offsets 0x%X and 0x%X give other bytes at 0x%X", first, second,
                    s.Address + uint32_t(differ.first - s.Data.begin()));
      *Image = CrashdumpImage{};
      return false;
    }
    if (end > lastEnd) last.Data.insert(last.Data.end(), s.Data.begin() + std::ptrdiff_t(shared), s.Data.end());
  }
  Image->Sections = std::move(kept);
  if (Partial) *Partial = partial;
  return true;
}

uint32_t ReadImageMemory(const CrashdumpImage& Image, uint32_t Space, uint32_t Address, uint8_t* Buffer,
                         uint32_t Length) {
  const auto& sections = Image.Sections;
  uint32_t copied = 0;
  while (copied < Length) {
    // The section of this space with the greatest start not above Address.
    CrashdumpSection key;
    key.Space = Space;
    key.Address = Address;
    auto it = std::upper_bound(sections.begin(), sections.end(), key, ByPlace);
    if (it == sections.begin()) break;
    const CrashdumpSection& s = *std::prev(it);
    // Offsets, not ends: a section near the top of the address space cannot wrap.
    if (s.Space != Space || Address - s.Address >= s.Data.size()) break;
    const size_t offset = Address - s.Address;
    const uint32_t n = uint32_t(std::min<size_t>(Length - copied, s.Data.size() - offset));
    std::memcpy(Buffer + copied, s.Data.data() + offset, n);
    copied += n;
    Address += n;
  }
  return copied;
}

bool ImageCpuRegister(const CrashdumpImage& Image, int Reg, uint32_t* Value) {
  *Value = 0;
  if (!Image.HasCpu || Reg < 0 || size_t(Reg) >= Image.Cpu.Data.size() / 4) return false;
  *Value = GetLe32(Image.Cpu.Data.data() + 4 * size_t(Reg));
  return true;
}

uint32_t ImageSdiRegister(const CrashdumpImage& Image, uint32_t Id) {
  if (!Image.HasSdi) return 0;
  const std::vector<uint8_t>& d = Image.Sdi.Data;
  for (size_t i = 0; i + 8 <= d.size(); i += 8)
    if (GetLe32(d.data() + i) == Id) return GetLe32(d.data() + i + 4);
  return 0;
}
