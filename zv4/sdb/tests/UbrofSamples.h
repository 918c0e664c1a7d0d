#pragma once
// UBROF files for the reader's tests and the fuzzer's seeds, written with UbrofWriter.
#include <cstdint>
#include <vector>

#include "UbrofWriter.h"

namespace ubrof_samples {
inline std::vector<uint8_t> Bytes(size_t N, uint8_t First) {
  std::vector<uint8_t> v(N);
  for (size_t i = 0; i < N; ++i) v[i] = uint8_t(First + i);
  return v;
}

// The type numbers of the sample file.
struct SampleTypes {
  uint32_t Ptr, FloatArr, DoubleArr, Struct, Union, Class, Bits, Fn, FnLong, Qual, QualLong, DataAttr, FnAttr, Enum,
      NamedEnum, Typedef, FarPtr;
};

// A file with every record kind: types of every type tag, names of every subtag, symbols
// of every storage class, a scope block with locals, line rows, code in CODE and CONST
// parts, segments, sources, memory descriptions and the records the reader skips.
inline UbrofWriter Sample(int Version, SampleTypes* Types = nullptr) {
  UbrofWriter w;
  w.U8(0xA5);  // a skipped record first: what automatic detection looks for
  w.Fill(6);
  w.VersionRecord(Version, 2, 3, 2);
  w.BasicSize(6, 2);
  w.MemInfo(3, 2, 1, "DATA16");
  const uint32_t nMain = w.Name("main"), nCounter = w.Name("<static(counter)>"), nPoint = w.Name("point"),
                 nX = w.Name("x"), nY = w.Name("y"), nLocal = w.Name("local"), nCount = w.Name("count"),
                 nOpt = w.Name("gone"), nReg = w.Name("inreg"), nPair = w.Name("pair_t"), nMode = w.Name("mode"),
                 nOn = w.Name("ON"), nOff = w.Name("OFF"), nHandler = w.Name("handler_t"),
                 nSwEnd = w.Name("?SwitchIndexed_3_end"), nSw = w.Name("?SwitchIndexed_3"),
                 nIdx = w.Name("?INDEX_BASE_1"), nVoid = w.Name("untyped"), nTyped = w.Name("typed"),
                 nMain2 = w.Name("main2"), nRanged = w.Name("ranged"), nMember = w.Name("member", nMain);
  w.Alias(nMain, 4);
  w.BlockName(1, 2);
  (void)nMember;
  SampleTypes t;
  t.Ptr = w.Pointer(6);
  t.FloatArr = w.Array(9, 0, 10);
  t.DoubleArr = w.Array(10, 0, 3, true);
  t.Struct = w.Struct("s", 8, {{0, "a", 6}, {4, "b", t.Ptr}});
  t.Union = w.Struct("u", 4, {{0, "i", 6}, {0, "", 2}}, true);
  t.Class = w.Class(nPoint, 0xF9, 8, {{0, nX, 6}, {4, nY, 6}});
  t.Bits = w.BitField(3, 5, 5);
  t.Fn = w.Function(6, {6, t.Ptr});
  t.FnLong = w.Function(12, {}, true);
  t.Qual = w.Qualified(1, 6);
  t.QualLong = w.Qualified(0x12345, t.Ptr, true);
  t.DataAttr = w.Attributed(false, 3, 6, 0x13);
  t.FnAttr = w.Attributed(true, 4, t.FnLong, 0xC1);
  t.Enum = w.Enum(6, "color", {{"red", 0}, {"green", 1}});
  t.NamedEnum = w.NamedEnum(5, nMode, {{nOn, 1}, {nOff, 0}});
  t.Typedef = w.Typedef(t.Struct, nPair);
  t.FarPtr = w.Pointer(t.Struct, 0x17);
  if (Types) *Types = t;

  w.Module(1, "main");
  w.Source(0, "C:\\src\\main.c");
  w.Source(1, "inc\\board.h", 99, 12, 31, 23, 59, 58);
  w.Segments({{1, 0, "CODE", {{0x100, 0x20}, {0x120, 0x10}, {0x200, 0x10}}},
              {0x82, 3, "DATA", {{0x2000, 0}, {0x2000, 0x40}}}});
  w.SegmentPart(1, 0x100);
  w.Symbol(1, 0x100, nMain, t.Fn);
  w.SymbolPlace(0, 0x10012, 1, 20, 2);
  w.Symbol(6, 0, nHandler, t.FnAttr);  // names the function the attribute holds
  w.Line(12, 1, 12, 9, 14);            // Func_begin
  w.BeginBlock(nMain);
  w.Symbol(7, 4, nLocal, 6);
  w.Symbol(3, 0x2010, nCount, 6, 1);
  w.Symbol(23, 0, nOpt, 2);
  w.Symbol(8, 5, nReg, 6);
  w.Symbol(0, 0, nRanged, 6, 0, {{0x110, 7, 8}, {0x118, 3, 0x2020}});
  w.Code(Bytes(16, 0x10));
  w.Line(13, 3, 14, 1, 1);
  w.Code(Bytes(32, 0x20));
  w.EndBlock();
  w.SkippedRecords();
  w.UseSource(1);
  w.Line(7, 2, 7, 5, 1);
  w.SegmentPart(1, 0x300);  // a code part without a symbol: a region of 48 bytes
  w.Code(Bytes(16, 0x30));
  w.Code(Bytes(32, 0x40));
  w.SegmentPart(7, 0x400);  // constants without a symbol
  w.Code(Bytes(8, 0x50));
  w.Symbol(1, 0x500, nMain2, t.FnLong);
  w.SegmentPart(1, 0x500);
  w.Code(Bytes(16, 0x60));
  w.Code(Bytes(32, 0x70));
  w.Symbol(2, 0x2000, nCounter, t.FloatArr);
  w.Symbol(1, 0x2100, nSwEnd, 6);
  w.Symbol(1, 0x2104, nSw, 6);
  w.Symbol(1, 0x2108, nIdx, 6);
  w.Symbol(3, 0x2200, nVoid, 0);
  w.Symbol(4, 0x2204, nTyped, t.Class);
  w.Symbol(4, 0x2000, nTyped, 6);  // a module symbol lies there already
  w.EndModule();
  w.Module(0, "startup", 0x00);
  w.Source(0, "startup.s43");
  w.Source(1, "x.c");
  w.EndModule();
  w.Module(0, "asm2");
  w.Source(0, "main.c");
  w.EndModule();
  return w;
}
}  // namespace ubrof_samples
