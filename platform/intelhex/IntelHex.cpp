/*
 * Parses Intel HEX text in two layers. Reader::Next scans the text, checks each record and passes
 * it to Apply, which moves the base address or yields data, the end or a fault. ReadBlocks drives
 * a Reader up to the first fault, gathers the data into blocks and has SortAndMerge order them and
 * detect overlaps. Position, base and flags live in the Reader, so each Next resumes where the
 * previous one stopped.
 */
#include "IntelHex.h"

#include <algorithm>
#include <cstdio>

namespace intelhex {

namespace {
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The end is computed in 64 bits: 16 bytes at 0xFFFFFFF0 end at 0x100000000, which would wrap to 0
// in 32 bits and cover nothing.
bool Covers(const DataRecord& D, uint32_t Address) {
  return D.Address <= Address && uint64_t(Address) < uint64_t(D.Address) + D.Length;
}
}  // namespace

std::string ErrorText(const Error& E) {
  char text[160];
  switch (E.Kind) {
    case Fault::Character:
      std::snprintf(text, sizeof text, "Invalid character 0x%X in line %u", E.Value, E.Line);
      break;
    case Fault::Type: std::snprintf(text, sizeof text, "Invalid type 0x%X in line %u", E.Value, E.Line); break;
    case Fault::Checksum: std::snprintf(text, sizeof text, "Checksum error in line %u", E.Line); break;
    case Fault::LineEnds:
    case Fault::TextEnds: std::snprintf(text, sizeof text, "Incomplete record in line %u", E.Line); break;
    case Fault::AddressLength:
      std::snprintf(text, sizeof text, "Address record of %u data bytes in line %u (2 expected)", E.Value, E.Line);
      break;
    case Fault::PastFourGiB:
      std::snprintf(text, sizeof text, "Record crosses the 4 GiB address limit in line %u", E.Line);
      break;
    case Fault::Twice:
      std::snprintf(text, sizeof text, "The byte at 0x%X is given twice, in lines %u and %u", E.Value, E.OtherLine,
                    E.Line);
      break;
    case Fault::NoData: std::snprintf(text, sizeof text, "No data record"); break;
    case Fault::NoEnd:
      std::snprintf(text, sizeof text, "No end record (:00000001FF) after line %u: the file is not whole", E.Line);
      break;
  }
  return text;
}

Reader::Step Reader::Fail(Fault Kind, uint32_t Value) {
  error_ = Error{line_, Kind, Value, 0};
  return Step::Error;
}

// Stops on the line feed without consuming it, so that Next still counts the line.
void Reader::SkipLine() {
  while (at_ < size_ && text_[at_] != '\n') ++at_;
}

// When this returns false the fault is already in error_, so Next only has to return Step::Error.
bool Reader::Byte(uint8_t* Out) {
  uint8_t value = 0;
  for (int k = 0; k < 2; ++k) {
    if (at_ >= size_) {
      done_ = true;
      Fail(Fault::TextEnds, 0);
      return false;
    }
    const uint8_t c = text_[at_];
    if (c == '\n' || c == '\r') {  // read again between records: it ends the line
      Fail(Fault::LineEnds, 0);
      return false;
    }
    const int d = HexDigit(c);
    if (d < 0) {
      Fail(Fault::Character, c);
      SkipLine();
      return false;
    }
    value = uint8_t(value << 4 | d);
    ++at_;
  }
  *Out = value;
  return true;
}

bool Reader::Apply(Step* Out) {
  switch (type_) {
    case 0:
      if (!baseKnown_ || count_ == 0) return false;  // no address: it lands nowhere
      // Ending exactly at 4 GiB is allowed: base 0xFFFF0000 with offset 0xFFFF takes one byte, but
      // not two.
      if (uint64_t(base_) + offset_ + count_ > (uint64_t(1) << 32)) {
        error_ = Error{recordLine_, Fault::PastFourGiB, 0, 0};
        *Out = Step::Error;
        return true;
      }
      data_ = DataRecord{recordLine_, base_ + offset_, count_, bytes_};
      *Out = Step::Data;
      return true;
    case 1:
      // Setting done_ here means that text after the end record is never looked at.
      endRecord_ = done_ = true;
      *Out = Step::End;
      return true;
    case 2:
    case 4:
      // Any other length gives no base: the data after it would land elsewhere than the
      // file means.
      if (count_ != 2) {
        baseKnown_ = false;
        error_ = Error{recordLine_, Fault::AddressLength, count_, 0};
        *Out = Step::Error;
        return true;
      }
      // Type 2 holds a segment and type 4 the upper 16 bits: bytes 10 00 give 0x10000 as type 2
      // and 0x10000000 as type 4.
      base_ = uint32_t(bytes_[0] << 8 | bytes_[1]) << (type_ == 2 ? 4 : 16);
      baseKnown_ = true;
      return false;
    default:
      return false;  // 3 and 5: start addresses
  }
}

Reader::Step Reader::Next() {
  Step step = Step::End;
  // The previous step reported a wrong checksum, and its record is still in the fields. If it
  // gives the caller nothing, as a good address record does, reading goes on within this call.
  if (pending_) {
    pending_ = false;
    if (Apply(&step)) return step;
  }
  while (!done_) {
    if (at_ >= size_) {
      done_ = true;
      // A text cut at a line boundary reads as records to its end: only the end record
      // says it is whole.
      if (!anyRecord_) break;
      // A final line feed has already moved line_ past the last line: three complete lines leave
      // it at 4, and 3 is reported.
      const uint32_t last = line_ - (size_ && text_[size_ - 1] == '\n' ? 1 : 0);
      error_ = Error{std::max<uint32_t>(last, 1), Fault::NoEnd, 0, 0};
      return Step::Error;
    }
    const uint8_t c = text_[at_];
    if (c == '\n') {
      ++line_;
      ++at_;
      continue;
    }
    if (c == '\r') {
      ++at_;
      continue;
    }
    if (c != ':') {
      step = Fail(Fault::Character, c);
      SkipLine();
      return step;
    }
    ++at_;
    anyRecord_ = true;
    recordLine_ = line_;
    uint8_t head[4];
    for (uint8_t& b : head)
      if (!Byte(&b)) return Step::Error;
    count_ = head[0];
    offset_ = uint16_t(head[1] << 8 | head[2]);
    type_ = head[3];
    if (type_ > 5) {
      step = Fail(Fault::Type, type_);
      SkipLine();
      return step;
    }
    uint8_t sum = uint8_t(head[0] + head[1] + head[2] + head[3]);
    for (uint32_t k = 0; k < count_; ++k) {
      if (!Byte(&bytes_[k])) return Step::Error;
      sum = uint8_t(sum + bytes_[k]);
    }
    uint8_t check = 0;
    if (!Byte(&check)) return Step::Error;
    // The checksum byte brings the sum to 0 modulo 256: in :0300300002337A1E the bytes before it
    // add up to 0xE2, and 0xE2 + 0x1E is 0x100.
    if (uint8_t(sum + check) != 0) {
      pending_ = true;
      return Fail(Fault::Checksum, 0);
    }
    if (Apply(&step)) return step;
  }
  return Step::End;
}

bool SortAndMerge(std::vector<Block>* Blocks, uint32_t* Twice) {
  std::vector<Block>& b = *Blocks;
  // An empty block lying inside another one's range would be taken for an overlap although it
  // gives no byte.
  b.erase(std::remove_if(b.begin(), b.end(), [](const Block& x) { return x.Data.empty(); }), b.end());
  std::stable_sort(b.begin(), b.end(), [](const Block& x, const Block& y) { return x.Address < y.Address; });
  // Sorted and without empty blocks, any two that give one byte include two neighbours that do.
  for (size_t i = 1; i < b.size(); ++i)
    if (uint64_t(b[i - 1].Address) + b[i - 1].Length() > b[i].Address) {
      // The pairs before this one are disjoint, so this start is the lowest address given twice.
      if (Twice) *Twice = b[i].Address;
      b.clear();
      b.shrink_to_fit();
      return false;
    }
  // Compacts in place: the first kept blocks are finished, and each further block either extends
  // the last of them or becomes the next. Blocks of 16 bytes at 0x100, 0x110 and 0x200 end as 32
  // bytes at 0x100 and 16 at 0x200.
  size_t kept = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (kept && uint64_t(b[kept - 1].Address) + b[kept - 1].Length() == b[i].Address) {
      b[kept - 1].Data.insert(b[kept - 1].Data.end(), b[i].Data.begin(), b[i].Data.end());
    } else {
      // The test avoids moving a block onto itself, which could lose its data.
      if (kept != i) b[kept] = std::move(b[i]);
      ++kept;
    }
  }
  b.resize(kept);
  for (Block& x : b) x.Data.shrink_to_fit();
  b.shrink_to_fit();
  return true;
}

bool ReadBlocks(const uint8_t* Text, size_t Size, std::vector<Block>* Blocks, Error* Why) {
  Blocks->clear();
  // Every failure leaves through here, so a caller never sees partly read blocks.
  auto fail = [&](const Error& E) {
    if (Why) *Why = E;
    Blocks->clear();
    Blocks->shrink_to_fit();
    return false;
  };
  Reader reader(Text, Size);
  for (Reader::Step step; (step = reader.Next()) != Reader::Step::End;) {
    if (step == Reader::Step::Error) return fail(reader.LastError());
    const DataRecord& d = reader.Data();
    // Records in file order that adjoin grow one block; no room is set aside, so that short
    // records far apart cost about their own size.
    Block* last = Blocks->empty() ? nullptr : &Blocks->back();
    // The 64-bit sum keeps a block that ends at 4 GiB from being joined by a record at address 0.
    if (last && uint64_t(last->Address) + last->Length() == d.Address) {
      last->Data.insert(last->Data.end(), d.Bytes, d.Bytes + d.Length);
    } else {
      Blocks->push_back(Block{d.Address, std::vector<uint8_t>(d.Bytes, d.Bytes + d.Length)});
    }
  }
  if (Blocks->empty()) return fail(Error{0, Fault::NoData, 0, 0});
  uint32_t twice = 0;
  if (!SortAndMerge(Blocks, &twice)) {
    // Which two lines give that byte: read once more (a fault is rare; the text is at hand).
    Error e{0, Fault::Twice, twice, 0};
    Reader again(Text, Size);
    for (Reader::Step step; (step = again.Next()) != Reader::Step::End;) {
      if (step != Reader::Step::Data || !Covers(again.Data(), twice)) continue;
      // Lines count from 1, so an OtherLine of 0 means that no record covering the byte has been
      // found yet. The first one found goes there, the second into Line.
      if (e.OtherLine) {
        e.Line = again.Data().Line;
        break;
      }
      e.OtherLine = again.Data().Line;
    }
    return fail(e);
  }
  return true;
}

}  // namespace intelhex
