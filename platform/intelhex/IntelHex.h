#pragma once
// Intel HEX text, read once for the whole suite: record by record (a reader that reports
// every fault and goes on), or whole into sorted blocks of contiguous bytes (a reader that
// stops at the first fault). Plain C++, no Qt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace intelhex {

// What is wrong with a text, by kind.
enum class Fault : uint8_t {
  Character,      // neither ':' nor a line end between records, or no hex digit inside one (Value)
  Type,           // a record type above 5 (Value)
  Checksum,       // the record's bytes do not sum to 0 modulo 256
  LineEnds,       // the line ends inside a record
  TextEnds,       // the text ends inside a record
  AddressLength,  // an 02 or 04 record whose data is not two bytes (Value: its length)
  PastFourGiB,    // a data record that runs past the end of the 32-bit address space
  Twice,          // two records give the byte at Value (lines OtherLine and Line)
  NoData,         // the text holds no data byte
  NoEnd,          // the text ends without its end record (Line: its last line): it is not whole
};

struct Error {
  uint32_t Line = 0;  // from 1; 0 for a fault of the whole text
  Fault Kind = Fault::Character;
  uint32_t Value = 0;
  uint32_t OtherLine = 0;
};

// The fault in one line of text without a line end ("Checksum error in line 3").
std::string ErrorText(const Error& E);

// A data record at its address (the base of the last address record plus its offset). The
// bytes stay valid until the next step.
struct DataRecord {
  uint32_t Line = 0;
  uint32_t Address = 0;
  uint32_t Length = 0;
  const uint8_t* Bytes = nullptr;
};

// Reads a text record by record. Between records a line feed counts a line and a carriage
// return is skipped. After a fault inside a record the rest of its line is not read. A
// record whose checksum is wrong gives that fault first; the step after it goes on with the
// record as read (a reader that stops at the first fault never sees it). After an address
// record of a wrong length the data records up to the next good address record have no
// address and are not given. The end record ends the reading; a text of records that ends
// without one is not whole (a file cut at a line boundary): its end gives the fault NoEnd,
// once, before the reading ends.
class Reader {
 public:
  enum class Step { Data, Error, End };
  Reader(const uint8_t* Text, size_t Size) : text_(Text), size_(Size) {}
  Step Next();
  const DataRecord& Data() const { return data_; }
  const Error& LastError() const { return error_; }
  bool EndRecordRead() const { return endRecord_; }

 private:
  bool Byte(uint8_t* Out);  // two digits; false (the fault set) when there are none
  Step Fail(Fault Kind, uint32_t Value);
  bool Apply(Step* Out);  // the record read; false when it gives nothing to the caller
  void SkipLine();

  const uint8_t* text_;
  size_t size_, at_ = 0;
  uint32_t line_ = 1, base_ = 0;
  bool baseKnown_ = true, pending_ = false, done_ = false, endRecord_ = false, anyRecord_ = false;
  // The record read: count, offset, type, data.
  uint8_t count_ = 0, type_ = 0, bytes_[256] = {};
  uint16_t offset_ = 0;
  uint32_t recordLine_ = 0;
  DataRecord data_;
  Error error_;
};

// Bytes at an address, contiguous.
struct Block {
  uint32_t Address = 0;
  std::vector<uint8_t> Data;
  uint32_t Length() const { return uint32_t(Data.size()); }
};

// Sorts blocks by address (unsigned) and merges each run of adjoining ones into one. False
// when two blocks give the same byte (its address in *Twice); the blocks are then empty.
bool SortAndMerge(std::vector<Block>* Blocks, uint32_t* Twice = nullptr);

// Reads a whole text into sorted, merged blocks. The first fault of the record reader ends
// it (a text without its end record among them), and so do two records that give the same
// byte and a text without a data byte; then the blocks are empty and *Why (when given)
// says where and what.
bool ReadBlocks(const uint8_t* Text, size_t Size, std::vector<Block>* Blocks, Error* Why = nullptr);

}  // namespace intelhex
