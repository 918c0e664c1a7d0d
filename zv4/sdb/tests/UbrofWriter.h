#pragma once
// Writes UBROF files record by record, for the reader's tests and the fuzzer's seeds. It
// follows the record layouts of the format (offsets from the tag byte, big-endian numbers,
// type numbers of 2 bytes up to version 9 and ULEB128 from version 10) and fills every
// field the reader skips with the byte 0xEE, so that a reader that reads a skipped field
// or miscounts a record's length goes wrong visibly. Independent of the reader's code.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class UbrofWriter {
 public:
  std::vector<uint8_t> Bytes;
  int Version = 5;
  uint32_t NextName = 0;   // the number the next name record gets
  uint32_t NextType = 100; // the number the next type definition gets

  std::string Data() const { return std::string(Bytes.begin(), Bytes.end()); }

  // ---- raw fields
  void U8(uint32_t V) { Bytes.push_back(uint8_t(V)); }
  void U16(uint32_t V) {
    U8(V >> 8);
    U8(V);
  }
  void U32(uint32_t V) {
    U16(V >> 16);
    U16(V);
  }
  void Uleb(uint32_t V) {
    do {
      uint8_t b = V & 0x7F;
      V >>= 7;
      U8(V ? b | 0x80 : b);
    } while (V);
  }
  void Fill(int N) {
    for (int i = 0; i < N; ++i) U8(0xEE);
  }
  void Name8(const std::string& S) {
    U8(uint32_t(S.size()));
    Bytes.insert(Bytes.end(), S.begin(), S.end());
  }
  void T(uint32_t V) {
    if (Version >= 10)
      Uleb(V);
    else
      U16(V);
  }

  // ---- records
  void VersionRecord(int V, int Minor = 0, int Revision = 0, int Count = 0) {  // 0xBD
    U8(0xBD);
    U8(V);
    U8(Minor);
    U8(Revision);
    U8(Count);
    Fill(2 * Count);
    Version = V;
  }
  void Module(int Language, const std::string& Name, uint8_t Tag = 0x01) {  // 0x00, 0x01
    U8(Tag);
    Fill(2);
    U8(Language << 4 | 0x0E);
    Fill(3);
    Name8(Name);
  }
  void EndModule() {  // 0x3F
    U8(0x3F);
    Fill(2);
  }
  void SegmentPart(int MemoryType, uint32_t Address) {  // 0x51
    U8(0x51);
    U8(MemoryType);
    U32(Address);
  }
  void Code(const std::vector<uint8_t>& Code) {  // 0x39
    U8(0x39);
    U8(uint32_t(Code.size()));
    Bytes.insert(Bytes.end(), Code.begin(), Code.end());
  }
  void Line(int Line, int Column, int EndLine, int EndColumn, int Statement) {  // 0x47
    U8(0x47);
    U16(Line);
    U16(Column);
    U16(EndLine);
    U16(EndColumn);
    U8(Statement);
  }
  void EndBlock() { U8(0x49); }
  void BeginBlock(uint32_t Name) {  // 0xD0
    U8(0xD0);
    U32(Name);
  }
  void BasicSize(int Code, int Size) {  // 0x4F
    U8(0x4F);
    U8(Code);
    U8(Size);
  }
  void Source(int Number, const std::string& Path, int Year = 124, int Month = 5, int Day = 17, int Hour = 13,
              int Minute = 14, int Second = 15) {  // 0xB9
    U8(0xB9);
    U16(Number);
    U16(uint32_t(Path.size()));
    Bytes.insert(Bytes.end(), Path.begin(), Path.end());
    for (int v : {Second, Minute, Hour, Day, Month, Year}) U8(v);
  }
  void UseSource(int Number) {  // 0xBA
    U8(0xBA);
    U16(Number);
  }
  struct Segment {
    uint8_t Flags;
    uint32_t Value;
    std::string Name;
    std::vector<std::pair<uint32_t, uint32_t>> Ranges;
  };
  void Segments(const std::vector<Segment>& List) {  // 0xC0
    UbrofWriter body;
    body.Version = Version;
    body.U16(uint32_t(List.size()));
    for (const Segment& s : List) {
      body.U8(s.Flags);
      body.U32(s.Value);
      body.Name8(s.Name);
      body.T(uint32_t(s.Ranges.size()));
      for (auto [a, n] : s.Ranges) {
        body.U32(a);
        body.U32(n);
      }
    }
    U8(0xC0);
    U32(uint32_t(body.Bytes.size()));
    Bytes.insert(Bytes.end(), body.Bytes.begin(), body.Bytes.end());
  }
  void MemInfo(int Key, int Attribute, int TypeCode, const std::string& Name) {  // 0xC6
    U8(0xC6);
    Fill(2);
    U8(Key);
    U8(Attribute);
    U8(TypeCode);
    Fill(4);
    Name8(Name);
  }
  // Name records (0xCD) return the name's number.
  uint32_t Name(const std::string& Text, uint32_t Parent = 0xFFFFFFFF) {
    U8(0xCD);
    Fill(4);
    U8(1);
    U32(uint32_t(Text.size()));
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    U32(Parent);
    return NextName++;
  }
  uint32_t Alias(uint32_t Target, uint32_t Value) {
    U8(0xCD);
    Fill(4);
    U8(2);
    U32(Target);
    T(Value);
    return NextName++;
  }
  uint32_t BlockName(uint32_t A, uint32_t B) {
    U8(0xCD);
    Fill(4);
    U8(3);
    U32(A);
    U32(B);
    return NextName++;
  }
  struct Range {
    uint32_t Start;
    uint8_t Class;
    uint32_t Value;
  };
  void Symbol(int Class, uint32_t Value, uint32_t Name, uint32_t Type, uint16_t Flags = 0,
              const std::vector<Range>& Ranges = {}) {  // 0xCE
    U8(0xCE);
    Fill(4);
    U8(Class);
    U16(Flags);
    U32(Value);
    U32(Name);
    T(Type);
    U16(uint32_t(Ranges.size()));
    for (const Range& r : Ranges) {
      Fill(2);
      U32(r.Start);
      U8(r.Class);
      Fill(2);
      U32(r.Value);
    }
    Fill(1);
  }
  void SymbolPlace(int Source, uint32_t Line, int Column, uint32_t EndLine, int EndColumn) {  // 0xCF
    U8(0xCF);
    U16(Source);
    U32(Line);
    U16(Column);
    U32(EndLine);
    U16(EndColumn);
  }

  // ---- type definitions (0x4A); each returns the new type's number
  uint32_t TypeHead(uint8_t TypeTag) {
    U8(0x4A);
    T(NextType);
    U8(TypeTag);
    return NextType++;
  }
  uint32_t Pointer(uint32_t Base, uint8_t TypeTag = 0x0F) {
    uint32_t n = TypeHead(TypeTag);
    if (TypeTag == 0x0F || TypeTag == 0x35)
      T(Base);
    else
      U16(Base);
    return n;
  }
  uint32_t Array(uint32_t Element, uint32_t TotalSize, uint32_t Count, bool Wide = false) {
    uint32_t n = TypeHead(Wide ? 0x29 : 0x10);
    if (Wide) {
      T(Element);
      U32(TotalSize);
      U32(Count);
    } else {
      U16(Element);
      U32(TotalSize);
      U16(Count);
    }
    return n;
  }
  struct Member {
    uint32_t Offset;
    std::string Name;
    uint32_t Type;
  };
  // 0x11 struct (with offsets) or 0x12 union (members at 0)
  uint32_t Struct(const std::string& Name, uint32_t Size, const std::vector<Member>& Members, bool Union = false) {
    uint32_t n = TypeHead(Union ? 0x12 : 0x11);
    Name8(Name);
    U32(Size);
    U16(uint32_t(Members.size()));
    for (const Member& m : Members) {
      if (!Union) U32(m.Offset);
      Name8(m.Name);
      U16(m.Type);
    }
    return n;
  }
  struct NamedMember {
    uint32_t Offset;
    uint32_t Name;
    uint32_t Type;
  };
  uint32_t Class(uint32_t Name, uint32_t Word, uint32_t Size, const std::vector<NamedMember>& Members) {  // 0x34
    uint32_t n = TypeHead(0x34);
    U32(Name);
    U32(Word);
    U32(Size);
    U32(uint32_t(Members.size()));
    for (const NamedMember& m : Members) {
      U32(m.Offset);
      U32(m.Name);
      T(m.Type);
      Fill(4);
    }
    return n;
  }
  uint32_t BitField(int Bits, int Offset, uint32_t Base) {
    uint32_t n = TypeHead(0x13);
    U8(Bits);
    U8(Offset);
    T(Base);
    return n;
  }
  uint32_t Function(uint32_t Return, const std::vector<uint32_t>& Params, bool Long = false) {  // 0x14, 0x23
    uint32_t n = TypeHead(Long ? 0x23 : 0x14);
    T(Return);
    Fill(Long ? 5 : 1);
    U8(uint32_t(Params.size()));
    for (uint32_t p : Params) T(p);
    return n;
  }
  uint32_t Qualified(uint32_t Qualifier, uint32_t Base, bool Long = false) {  // 0x15, 0x24
    uint32_t n = TypeHead(Long ? 0x24 : 0x15);
    if (Long)
      U32(Qualifier);
    else
      U8(Qualifier);
    U16(Base);
    return n;
  }
  uint32_t Attributed(bool Function, int Byte, uint32_t Base, int Flags) {  // 0x2B, 0x2A
    uint32_t n = TypeHead(Function ? 0x2B : 0x2A);
    U8(Byte);
    T(Base);
    Fill(3);
    U8(Flags);
    Name8("skipped");
    return n;
  }
  uint32_t Enum(uint32_t Underlying, const std::string& Name, const std::vector<std::pair<std::string, uint32_t>>& Pairs) {
    uint32_t n = TypeHead(0x2C);
    U16(Underlying);
    Name8(Name);
    U32(uint32_t(Pairs.size()));
    for (auto& [name, value] : Pairs) {
      Name8(name);
      U32(value);
    }
    return n;
  }
  uint32_t NamedEnum(uint32_t Underlying, uint32_t Name, const std::vector<std::pair<uint32_t, uint32_t>>& Pairs) {
    uint32_t n = TypeHead(0x33);
    T(Underlying);
    U32(Name);
    U32(uint32_t(Pairs.size()));
    for (auto [name, value] : Pairs) {
      U32(name);
      U32(value);
    }
    return n;
  }
  uint32_t Typedef(uint32_t Base, uint32_t Name) {
    uint32_t n = TypeHead(0x31);
    T(Base);
    U32(Name);
    return n;
  }

  // ---- records the reader skips, each with its own layout
  void SkippedRecords() {
    U8(0x3D); Fill(8);
    U8(0x4E); Name8("n"); U16(3); Fill(3);
    U8(0x52); Fill(1);
    U8(0x53); Fill(2);
    U8(0xBF); Fill(2);
    U8(0x54); Fill(2); Name8("x");
    U8(0xA5); Fill(6);
    U8(0xB0); Fill(12);
    U8(0xBE); Fill(6);
    U8(0xC1); Fill(5);
    U8(0xC3); Fill(6); U8(4); Fill(4);
    U8(0xC4); Fill(4);
    U8(0xC9); Fill(4); U32(3); Fill(3); U32(2); Fill(2);
    U8(0xD3); Fill(2); U8(1); Fill(1); Name8("abc");
    for (uint8_t t : {0xD4, 0xD5, 0xD6, 0xD7}) {
      U8(t); Uleb(130); Fill(130);
    }
    U8(0xD8); Uleb(1); Uleb(300); Uleb(70000); Uleb(0);
    // 0xD9: flags 0b10101 -> one more ULEB (bit 0), none for bit 1 clear? bit 1 is 0 here, so
    // one more; then (F >> 2) = 5: a count and that many
    U8(0xD9); Uleb(7); Uleb(0x15); Uleb(1); Uleb(2); Uleb(3); Uleb(200); Uleb(201); Uleb(202);
    U8(0xD9); Uleb(7); Uleb(0x0A); Uleb(9); Uleb(9); Uleb(9);  // bit 1 set: no ULEB; (F>>2)+1 = 3
    U8(0xFF);
  }
};
