#include "XtensaDisassembler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "XtensaSpecialRegs.h"

const int32_t kXtensaB4Const[16] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};
const uint32_t kXtensaB4ConstU[16] = {32768, 65536, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256};

namespace {

XtensaDisasmServices& Services() {
  static XtensaDisasmServices services;
  return services;
}

XtensaDecoderState State{};

// Numbers that end the fallback texts: one per rejecting decoder branch.
enum : int {
  kAtLsci = 2122,
  kAtSnm0 = 2101, kAtJr = 2102, kAtSync = 2103, kAtRfei = 2104, kAtRfet = 2105,
  kAtSt0 = 2106, kAtSt1 = 2107, kAtTlb = 2108, kAtRt0 = 2109, kAtRst0 = 2110,
  kAtRst1 = 2111, kAtImp = 2112, kAtRst2 = 2113, kAtRst3 = 2114, kAtLsc4 = 2115,
  kAtQrst = 2116, kAtLsai = 2117, kAtB1 = 2118, kAtSt3 = 2119, kAtSt3Ret = 2120,
  kAtWide = 2123, kAtArgKind = 309, kAtRst0Reg = 2124, kAtSt0Break = 2125,
};

uint32_t Field(uint32_t Word, int Low, int Width) { return (Word >> Low) & ((1u << Width) - 1); }
int32_t SignExtend(uint32_t Value, int Width) {
  const uint32_t m = 1u << (Width - 1);
  return int32_t(((Value & ((1u << Width) - 1)) ^ m) - m);
}

// Fills the record as the decode of one encoding.
struct Builder {
  XtensaInsn& I;
  char* Text;
  int N = 0;

  void Mnemonic(const char* M) { I.Mnemonic = M; }
  void Add(uint8_t Kind, uint32_t Raw, uint32_t Value) {
    if (N < 4) I.Op[N++] = {Kind, Raw, Value};
  }
  void Reg(uint32_t R) { Add(kXtReg1, R, R); }
  void Unsigned(uint32_t V) { Add(kXtUnsigned, V, V); }
  void Signed(int32_t V) { Add(kXtSigned, uint32_t(V), uint32_t(V)); }
  void Hex(uint32_t V) { Add(kXtHex, V, V); }
  void Fail(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    I.Mnemonic = nullptr;
    va_list args;
    va_start(args, Format);
    std::vsnprintf(Text, kXtensaTextSize, Format, args);
    va_end(args);
  }
};

// Mnemonic with registers r, s, t in the order given ("rst" = ar, as, at).
void Rrr(Builder& B, const char* M, uint32_t A, uint32_t Bv, uint32_t C) {
  B.Mnemonic(M);
  B.Reg(A);
  B.Reg(Bv);
  B.Reg(C);
}
void Rr(Builder& B, const char* M, uint32_t A, uint32_t Bv) {
  B.Mnemonic(M);
  B.Reg(A);
  B.Reg(Bv);
}
void R1(Builder& B, const char* M, uint32_t A) {
  B.Mnemonic(M);
  B.Reg(A);
}

void DecodeQrst(Builder& B, uint32_t W) {
  const uint32_t t = Field(W, 4, 4), s = Field(W, 8, 4), r = Field(W, 12, 4),
                 op1 = Field(W, 16, 4), op2 = Field(W, 20, 4);
  const uint32_t m = t >> 2, n = t & 3;
  switch (op1) {
    case 0:  // RST0
      switch (op2) {
        case 0:  // ST0
          switch (r) {
            case 0:  // SNM0
              if (m == 0 && n == 0) { B.Mnemonic("ill"); return; }
              if (m == 2) {
                static const char* const jr[4] = {"ret", "retw", "jx", nullptr};
                if (n < 2) { B.Mnemonic(jr[n]); return; }  // s is not looked at, as the core does
                if (n == 2) { R1(B, "jx", s); return; }
                return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, m=0x%X, n=0x%X) (%d)", 0u, op1, op2, r, m, n, kAtJr);
              }
              if (m == 3) {
                static const char* const callx[4] = {"callx0", "callx4", "callx8", "callx12"};
                R1(B, callx[n], s);
                return;
              }
              return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, m=0x%X, n=0x%X) (%d)", 0u, op1, op2, r, m, n, kAtSnm0);
            case 1: Rr(B, "movsp", t, s); return;
            case 2: {  // SYNC
              if (s == 0) {
                const char* sync = nullptr;
                switch (t) {
                  case 0: sync = "isync"; break;
                  case 1: sync = "rsync"; break;
                  case 2: sync = "esync"; break;
                  case 3: sync = "dsync"; break;
                  case 8: sync = "excw"; break;
                  case 12: sync = "memw"; break;
                  case 13: sync = "extw"; break;
                  case 15: sync = "nop"; break;
                }
                if (sync) { B.Mnemonic(sync); return; }
              }
              return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X, s=0x%X) (%d)", 0u, op1, op2, r, t, s, kAtSync);
            }
            case 3:  // RFEI
              if (t == 0) {
                static const char* const rfet[8] = {"rfe", "rfue", "rfde", nullptr, "rfwo", "rfwu", nullptr, nullptr};
                if (s < 8 && rfet[s]) { B.Mnemonic(rfet[s]); return; }
                return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X, s=0x%X) (%d)", 0u, op1, op2, r, t, s, kAtRfet);
              }
              if (t == 1) {
                B.Mnemonic("rfi");
                B.Unsigned(s);
                return;
              }
              return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X) (%d)", 0u, op1, op2, r, t, kAtRfei);
            case 4:
              B.Mnemonic("break");
              B.Unsigned(s);
              B.Unsigned(t);
              return;
            case 6: B.Mnemonic("rsil"); B.Reg(t); B.Unsigned(s); return;
            case 7:
              if (t == 0) { B.Mnemonic("waiti"); B.Unsigned(s); return; }
              return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X) (%d)", 0u, op1, op2, r, t, kAtSt0Break);
            default:
              return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X) (%d)", 0u, op1, op2, r, kAtSt0);
          }
        case 1: Rrr(B, "and", r, s, t); return;
        case 2: Rrr(B, "or", r, s, t); return;
        case 3: Rrr(B, "xor", r, s, t); return;
        case 4:  // ST1
          switch (r) {
            case 0: if (t == 0) { R1(B, "ssr", s); return; } break;
            case 1: if (t == 0) { R1(B, "ssl", s); return; } break;
            case 2: if (t == 0) { R1(B, "ssa8l", s); return; } break;
            case 3: if (t == 0) { R1(B, "ssa8b", s); return; } break;
            case 4:
              if ((t & 0xE) == 0) { B.Mnemonic("ssai"); B.Unsigned(s | (t & 1) << 4); return; }
              break;
            case 6: Rr(B, "rer", t, s); return;
            case 7: Rr(B, "wer", t, s); return;
            case 8:
              if (s == 0) { B.Mnemonic("rotw"); B.Signed(SignExtend(t, 4)); return; }
              break;
            case 14: Rr(B, "nsa", t, s); return;
            case 15: Rr(B, "nsau", t, s); return;
          }
          return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X) (%d)", 0u, op1, op2, r, t, kAtSt1);
        case 5: {  // TLB
          switch (r) {
            case 3: Rr(B, "ritlb0", t, s); return;
            case 4: if (t == 0) { R1(B, "iitlb", s); return; } break;
            case 5: Rr(B, "pitlb", t, s); return;
            case 6: Rr(B, "witlb", t, s); return;
            case 7: Rr(B, "ritlb1", t, s); return;
            case 11: Rr(B, "rdtlb0", t, s); return;
            case 12: if (t == 0) { R1(B, "idtlb", s); return; } break;
            case 13: Rr(B, "pdtlb", t, s); return;
            case 14: Rr(B, "wdtlb", t, s); return;
            case 15: Rr(B, "rdtlb1", t, s); return;
          }
          return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X) (%d)", 0u, op1, op2, r, t, kAtTlb);
        }
        case 6:  // RT0
          if (s == 0) { Rr(B, "neg", r, t); return; }
          if (s == 1) { Rr(B, "abs", r, t); return; }
          return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, s=0x%X) (%d)", 0u, op1, op2, s, kAtRt0);
        case 8: Rrr(B, "add", r, s, t); return;
        case 9: Rrr(B, "addx2", r, s, t); return;
        case 10: Rrr(B, "addx4", r, s, t); return;
        case 11: Rrr(B, "addx8", r, s, t); return;
        case 12: Rrr(B, "sub", r, s, t); return;
        case 13: Rrr(B, "subx2", r, s, t); return;
        case 14: Rrr(B, "subx4", r, s, t); return;
        case 15: Rrr(B, "subx8", r, s, t); return;
      }
      return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X) (%d)", 0u, op1, op2, kAtRst0);
    case 1:  // RST1
      switch (op2) {
        case 0: case 1:
          B.Mnemonic("slli");
          B.Reg(r);
          B.Reg(s);
          B.Unsigned(32 - ((op2 & 1) << 4 | t));
          return;
        case 2: case 3:
          B.Mnemonic("srai");
          B.Reg(r);
          B.Reg(t);
          B.Unsigned((op2 & 1) << 4 | s);
          return;
        case 4: B.Mnemonic("srli"); B.Reg(r); B.Reg(t); B.Unsigned(s); return;
        case 6:
          B.Mnemonic("xsr");
          B.Reg(t);
          B.Add(kXtSpecialReg, r << 4 | s, r << 4 | s);
          return;
        case 8: Rrr(B, "src", r, s, t); return;
        case 9: if (s == 0) { Rr(B, "srl", r, t); return; } break;
        case 10: if (t == 0) { Rr(B, "sll", r, s); return; } break;
        case 11: if (s == 0) { Rr(B, "sra", r, t); return; } break;
        case 12: Rrr(B, "mul16u", r, s, t); return;
        case 13: Rrr(B, "mul16s", r, s, t); return;
      }
      return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X, s=0x%X) (%d)", 0u, op1, op2, r, t, s, kAtRst1);
    case 2: {  // RST2
      static const char* const rst2[16] = {"andb", "andbc", "orb",  "orbc", "xorb", nullptr, nullptr, nullptr,
                                           "mull", nullptr, "muluh", "mulsh", "quou", "quos", "remu", "rems"};
      if (rst2[op2]) {
        Rrr(B, rst2[op2], r, s, t);
        // The boolean registers are numbers.
        if (op2 < 5)
          for (int k = 0; k < 3; ++k) B.I.Op[k].Kind = kXtUnsigned;
        return;
      }
      return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X) (%d)", 0u, op1, op2, kAtRst2);
    }
    case 3:  // RST3
      switch (op2) {
        case 0:
          B.Mnemonic("rsr");
          B.Reg(t);
          B.Add(kXtSpecialReg, r << 4 | s, r << 4 | s);
          return;
        case 1:
          B.Mnemonic("wsr");
          B.Reg(t);
          B.Add(kXtSpecialReg, r << 4 | s, r << 4 | s);
          return;
        case 2: B.Mnemonic("sext"); B.Reg(r); B.Reg(s); B.Unsigned(t + 7); return;
        case 4: Rrr(B, "min", r, s, t); return;
        case 5: Rrr(B, "max", r, s, t); return;
        case 6: Rrr(B, "minu", r, s, t); return;
        case 7: Rrr(B, "maxu", r, s, t); return;
        case 8: Rrr(B, "moveqz", r, s, t); return;
        case 9: Rrr(B, "movnez", r, s, t); return;
        case 10: Rrr(B, "movltz", r, s, t); return;
        case 11: Rrr(B, "movgez", r, s, t); return;
        case 12: case 13:
          Rr(B, op2 == 12 ? "movf" : "movt", r, s);
          B.Unsigned(t);  // the boolean register
          return;
        case 14: B.Mnemonic("rur"); B.Reg(r); B.Unsigned(s << 4 | t); return;
        case 15: B.Mnemonic("wur"); B.Reg(t); B.Unsigned(r << 4 | s); return;
      }
      return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X) (%d)", 0u, op1, op2, kAtRst3);
    case 4: case 5:
      B.Mnemonic("extui");
      B.Reg(r);
      B.Reg(t);
      B.Unsigned((op1 & 1) << 4 | s);
      B.Unsigned(op2 + 1);
      return;
    case 9:  // LSC4
      if (op2 == 0 || op2 == 4) {
        B.Mnemonic(op2 == 0 ? "l32e" : "s32e");
        B.Reg(t);
        B.Reg(s);
        B.Add(kXtNegWordOffset, r, uint32_t((int32_t(r) - 16) * 4));
        return;
      }
      return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X) (%d)", 0u, op1, op2, kAtLsc4);
    case 14:
      B.Mnemonic("(setb_24)");
      return;
  }
  return B.Fail("?\t(op0=0x%X, op1=0x%X) (%d)", 0u, op1, kAtQrst);
}

void DecodeLsai(Builder& B, uint32_t W) {
  const uint32_t t = Field(W, 4, 4), s = Field(W, 8, 4), r = Field(W, 12, 4), imm8 = Field(W, 16, 8);
  auto Load = [&](const char* M, uint32_t Scale) {
    B.Mnemonic(M);
    B.Reg(t);
    B.Reg(s);
    B.Unsigned(imm8 * Scale);
  };
  switch (r) {
    case 0: return Load("l8ui", 1);
    case 1: return Load("l16ui", 2);
    case 2: return Load("l32i", 4);
    case 4: return Load("s8i", 1);
    case 5: return Load("s16i", 2);
    case 6: return Load("s32i", 4);
    case 9: return Load("l16si", 2);
    case 10: B.Mnemonic("movi"); B.Reg(t); B.Signed(SignExtend(s << 8 | imm8, 12)); return;
    case 12: B.Mnemonic("addi"); B.Reg(t); B.Reg(s); B.Signed(SignExtend(imm8, 8)); return;
    case 13: B.Mnemonic("addmi"); B.Reg(t); B.Reg(s); B.Signed(SignExtend(imm8, 8) * 256); return;
  }
  B.Fail("?\t(op0=0x%X, r=0x%X) (%d)", 2u, r, kAtLsai);
}

void DecodeSi(Builder& B, uint32_t W) {
  const uint32_t n = Field(W, 4, 2), m = Field(W, 6, 2), s = Field(W, 8, 4), r = Field(W, 12, 4);
  const uint32_t imm8 = Field(W, 16, 8), imm12 = Field(W, 12, 12);
  const uint32_t a = B.I.Address;
  switch (n) {
    case 0: {
      const uint32_t off = Field(W, 6, 18);
      B.Mnemonic("j");
      B.Add(kXtOffset18, off, a + 4 + uint32_t(SignExtend(off, 18)));
      return;
    }
    case 1: {
      static const char* const bz[4] = {"beqz", "bnez", "bltz", "bgez"};
      R1(B, bz[m], s);
      B.Add(kXtOffset12, imm12, a + 4 + uint32_t(SignExtend(imm12, 12)));
      return;
    }
    case 2: {
      static const char* const bi[4] = {"beqi", "bnei", "blti", "bgei"};
      R1(B, bi[m], s);
      B.Add(kXtB4Const, r, uint32_t(kXtensaB4Const[r]));
      B.Add(kXtOffset8, imm8, a + 4 + uint32_t(SignExtend(imm8, 8)));
      return;
    }
    case 3:
      if (m == 0) {
        R1(B, "entry", s);
        B.Add(kXtFrame, imm12, imm12 * 8);
        return;
      }
      if (m == 1) {
        static const char* const loops[3] = {"loop", "loopnez", "loopgtz"};
        if (r >= 8 && r <= 10) {
          R1(B, loops[r - 8], s);
          B.Add(kXtAbsolute, imm8, a + imm8 + 4);
          return;
        }
        return B.Fail("?\t(op0=0x%X, n=0x%X, m=0x%X, r=0x%X) (%d)", 6u, n, m, r, kAtB1);
      }
      R1(B, m == 2 ? "bltui" : "bgeui", s);
      B.Add(kXtB4ConstU, r, kXtensaB4ConstU[r]);
      B.Add(kXtOffset8, imm8, a + 4 + uint32_t(SignExtend(imm8, 8)));
      return;
  }
}

void DecodeB(Builder& B, uint32_t W) {
  const uint32_t t = Field(W, 4, 4), s = Field(W, 8, 4), r = Field(W, 12, 4), imm8 = Field(W, 16, 8);
  const uint32_t target = B.I.Address + 4 + uint32_t(SignExtend(imm8, 8));
  static const char* const names[16] = {"bnone", "beq", "blt", "bltu", "ball", "bbc", "bbci", "bbci",
                                        "bany",  "bne", "bge", "bgeu", "bnall", "bbs", "bbsi", "bbsi"};
  R1(B, names[r], s);
  if ((r & 6) == 6)
    B.Unsigned((r & 1) << 4 | t);
  else
    B.Reg(t);
  B.Add(kXtOffset8, imm8, target);
}

void DecodeNarrow(Builder& B, uint32_t W, uint32_t Op0) {
  const uint32_t t = Field(W, 4, 4), s = Field(W, 8, 4), r = Field(W, 12, 4);
  const uint32_t a = B.I.Address;
  switch (Op0) {
    case 8: case 9:
      B.Mnemonic(Op0 == 8 ? "l32i.n" : "s32i.n");
      B.Reg(t);
      B.Reg(s);
      B.Unsigned(r * 4);
      return;
    case 10: Rrr(B, "add.n", r, s, t); return;
    case 11:
      Rr(B, "addi.n", r, s);
      B.Signed(t == 0 ? -1 : int32_t(t));
      return;
    case 12:
      if ((t & 8) == 0) {
        const uint32_t imm7 = (t & 7) << 4 | r;
        R1(B, "movi.n", s);
        B.Signed(imm7 >= 96 ? int32_t(imm7) - 128 : int32_t(imm7));
        return;
      }
      R1(B, (t & 4) ? "bnez.n" : "beqz.n", s);
      B.Add(kXtAbsolute, (t & 3) << 4 | r, a + ((t & 3) << 4 | r) + 4);
      return;
    case 13:
      if (r == 0) { Rr(B, "mov.n", t, s); return; }
      if (r == 15) {
        switch (t) {
          case 0: B.Mnemonic("ret.n"); return;  // s is not looked at, as the core does
          case 1:
            {
              B.Mnemonic("retw.n");
              const uint32_t a0 = Services().A0 ? Services().A0() : 0;
              State.Target = (a & 0xC0000000) | (a0 & 0x3FFFFFFF);
              return;
            }
          case 2: B.Mnemonic("break.n"); B.Unsigned(s); return;
          case 3: if (s == 0) { B.Mnemonic("nop.n"); return; } break;
          case 6: if (s == 0) { B.Mnemonic("ill.n"); return; } break;
        }
        return B.Fail("?\t(op0=0x%X, op1=0x%X, op2=0x%X, r=0x%X, t=0x%X, s=0x%X) (%d)", 13u, 0u, 0u, r, t, s, kAtSt3Ret);
      }
      return B.Fail("?\t(op0=0x%X, r=0x%X) (%d)", 13u, r, kAtSt3);
  }
}

// The wide branches: 64 bits, op0 = 14 in bits 0..3; op1 (bits 4..7) names the branch,
// 14 and 15 the constant and zero forms chosen by op3 (bits 38..41); s = bits 8..11,
// t = bits 12..15, r = bits 16..19; the 18-bit offset in bits 20..37.
void DecodeWide(Builder& B, uint64_t W) {
  const uint64_t op1 = (W >> 4) & 0xF, s = (W >> 8) & 0xF, t = (W >> 12) & 0xF, r = (W >> 16) & 0xF;
  const uint64_t op3 = (W >> 38) & 0xF;
  const uint32_t off = uint32_t((W >> 20) & 0x3FFFF);
  const uint32_t target = B.I.Address + 4 + uint32_t(SignExtend(off, 18));
  static const char* const regs[14] = {"beq.w18",  "bne.w18",  "blt.w18",   "bge.w18",   "bltu.w18",
                                       "bgeu.w18", "ball.w18", "bany.w18",  "bnall.w18", "bnone.w18",
                                       "bbc.w18",  "bbs.w18",  "bbci.w18",  "bbsi.w18"};
  static const char* const consts[6] = {"beqi.w18", "bnei.w18", "blti.w18", "bgei.w18", "bltui.w18", "bgeui.w18"};
  static const char* const zeros[4] = {"beqz.w18", "bnez.w18", "bltz.w18", "bgez.w18"};
  if (op1 < 12) {
    Rr(B, regs[op1], uint32_t(s), uint32_t(t));
  } else if (op1 < 14) {
    R1(B, regs[op1], uint32_t(s));
    B.Unsigned(uint32_t((r & 1) << 4 | t));
  } else if (op1 == 14 && op3 < 6) {
    R1(B, consts[op3], uint32_t(s));
    if (op3 < 4)
      B.Add(kXtB4Const, uint32_t(r), uint32_t(kXtensaB4Const[r]));
    else
      B.Add(kXtB4ConstU, uint32_t(r), kXtensaB4ConstU[r]);
  } else if (op1 == 15 && op3 < 4) {
    R1(B, zeros[op3], uint32_t(s));
  } else {
    return B.Fail("?\t(op0=0x%llX, op1=0x%llX, op3=0x%llX, t=0x%llX, s=0x%llX, r=0x%llX) (%d)",
                  14ull, (unsigned long long)op1, (unsigned long long)op3, (unsigned long long)t,
                  (unsigned long long)s, (unsigned long long)r, kAtWide);
  }
  B.Add(kXtOffset18, off, target);
}

// HiFi 64-bit slots: bits 12..15 of Word1 choose; registers in Word1 bits 0..3 and 4..7,
// the immediate of movi.ae in bits 16..27.
void DecodeHifi(Builder& B, uint32_t W1) {
  const uint32_t sel = Field(W1, 12, 4), a = Field(W1, 0, 4), b = Field(W1, 4, 4);
  switch (sel) {
    case 0: case 1: Rr(B, "extui.ae", a, b); return;
    case 2: Rr(B, "addi.ae", a, b); return;
    case 4: R1(B, "movi.ae", a); B.Signed(SignExtend(Field(W1, 16, 12), 12)); return;
  }
  B.Mnemonic("(ae_64)");
}

}  // namespace

void SetXtensaDisasmServices(XtensaDisasmServices S) { Services() = std::move(S); }

const XtensaDecoderState& XtensaLastDecode() { return State; }
// MAC16 (op0 4). op2 picks the operand sources and the load form: 0/1 mula.dd with
// ldinc/lddec, 2 .dd, 3 .ad, 4/5 mula.da with ldinc/lddec, 6 .da, 7 .aa, 8 ldinc,
// 9 lddec; op1 bits 2..3 the operation (umul, mul, mula, muls) and bits 0..1 the halves
// (ll, hl, lh, hh). A MAC16 register mx sits in bit 14 (m0/m1), my in bit 6 (m2/m3), the
// loaded mw in bits 12..13; the fields an encoding leaves unused must be zero, otherwise
// it is no MAC16 instruction and stays marked "(ae_24)".
void DecodeMac16(Builder& B, uint32_t W) {
  const uint32_t op2 = Field(W, 20, 4), op1 = Field(W, 16, 4), r = Field(W, 12, 4),
                 s = Field(W, 8, 4), t = Field(W, 4, 4);
  auto Mac = [&](uint32_t Number) { B.Add(kXtMacReg, Number, Number); };
  static const char* const ldForms[2] = {"ldinc", "lddec"};
  if (op2 == 8 || op2 == 9) {  // ldinc / lddec mw, as
    if (op1 != 0 || t != 0 || (r & 0xC) != 0) return B.Mnemonic("(ae_24)");
    B.Mnemonic(ldForms[op2 - 8]);
    Mac(r & 3);
    B.Reg(s);
    return;
  }
  if (op2 > 7) return B.Mnemonic("(ae_24)");
  const bool load = op2 == 0 || op2 == 1 || op2 == 4 || op2 == 5;
  const bool xIsMac = op2 == 0 || op2 == 1 || op2 == 2 || op2 == 4 || op2 == 5 || op2 == 6;
  const bool yIsMac = op2 == 0 || op2 == 1 || op2 == 2 || op2 == 3;
  const uint32_t operation = op1 >> 2;  // 0 umul, 1 mul, 2 mula, 3 muls
  // Which fields the form uses: r holds mw (load forms) and mx; s holds as (load forms)
  // or ax; t holds my or ay.
  const bool rOk = load ? (r & 8) == 0 : (xIsMac ? (r & 0xB) == 0 : r == 0);
  const bool sOk = load || !xIsMac || s == 0;
  const bool tOk = !yIsMac || (t & 0xB) == 0;
  const bool opOk = load ? operation == 2 : (operation != 0 || op2 == 7);
  if (!rOk || !sOk || !tOk || !opOk) return B.Mnemonic("(ae_24)");
  static const char* const ops[4] = {"umul", "mul", "mula", "muls"};
  static const char* const sources[8] = {"dd", "dd", "dd", "ad", "da", "da", "da", "aa"};
  static const char* const halves[4] = {"ll", "hl", "lh", "hh"};
  // Every name once, by op2, operation and halves (the record keeps a pointer).
  static const auto names = [] {
    std::array<std::string, 8 * 4 * 4> all;
    for (uint32_t o2 = 0; o2 < 8; ++o2) {
      const bool withLoad = o2 == 0 || o2 == 1 || o2 == 4 || o2 == 5;
      for (uint32_t o = 0; o < 4; ++o)
        for (uint32_t h = 0; h < 4; ++h)
          all[(o2 * 4 + o) * 4 + h] = std::string(ops[o]) + "." + sources[o2] + "." + halves[h] +
                                      (withLoad ? std::string(".") + ldForms[o2 & 1] : "");
    }
    return all;
  }();
  B.Mnemonic(names[(op2 * 4 + operation) * 4 + (op1 & 3)].c_str());
  if (load) {
    Mac(r & 3);
    B.Reg(s);
  }
  if (xIsMac)
    Mac((r >> 2) & 1);
  else
    B.Reg(s);
  if (yIsMac)
    Mac(2 + ((t >> 2) & 1));
  else
    B.Reg(t);
}

void ResetXtensaDecoderState() { State = {}; }

void XtensaDecode(char* Text, XtensaInsn* Insn) {
  Builder B{*Insn, Text};
  Insn->Mnemonic = nullptr;
  std::memset(Insn->Op, 0, sizeof Insn->Op);
  const uint32_t W = Insn->Word0, op0 = W & 0xF;
  Insn->Format = uint8_t(op0);
  Insn->Length = 3;
  switch (op0) {
    case 0: DecodeQrst(B, W); return;
    case 1: {
      const uint32_t t = Field(W, 4, 4), imm16 = Field(W, 8, 16);
      R1(B, "l32r", t);
      const uint32_t litbase = Services().Litbase ? Services().Litbase() : 0;
      const uint32_t base = litbase ? (litbase & ~0xFFFu) : ((Insn->Address + 3) & ~3u);
      B.Add(kXtLiteral, imm16, base + ((0xFFFF0000u | imm16) << 2));
      return;
    }
    case 2: DecodeLsai(B, W); return;
    case 3: B.Fail("?\t(op0=0x%X) (%d)", op0, kAtLsci); return;
    case 4: DecodeMac16(B, W); return;
    case 5: {
      static const char* const calls[4] = {"call0", "call4", "call8", "call12"};
      const uint32_t off = Field(W, 6, 18);
      B.Mnemonic(calls[Field(W, 4, 2)]);
      B.Add(kXtCallTarget, off, (Insn->Address & ~3u) + uint32_t(SignExtend(off, 18) * 4) + 4);
      return;
    }
    case 6: DecodeSi(B, W); return;
    case 7: DecodeB(B, W); return;
    case 14:
      Insn->Length = 8;
      if (Insn->Word1 < 0x80000000u) {
        if (Insn->Word1 >= 0x10000000u) {
          B.Mnemonic("(ae_64)");
          return;
        }
        DecodeWide(B, uint64_t(Insn->Word1) << 32 | W);
        return;
      }
      DecodeHifi(B, Insn->Word1);
      return;
    case 15:
      Insn->Length = 8;
      DecodeHifi(B, Insn->Word1);
      return;
    default:
      Insn->Length = 2;
      DecodeNarrow(B, W, op0);
      return;
  }
}

int XtensaFormatValue(char* Text, int Size, uint32_t Value, XtensaInsn* Insn) {
  int n = std::snprintf(Text, size_t(Size), "0x%X ", Value);
  char name[64] = "";
  uint32_t offset = 0;
  if (Services().SymbolAt && Services().SymbolAt(Value, name, &offset) && name[0]) {
    if (offset)
      n += std::snprintf(Text + n, size_t(Size - n), "<%s+0x%X>", name, offset);
    else
      n += std::snprintf(Text + n, size_t(Size - n), "<%s>", name);
    if (Insn) Insn->SymbolValue = Value;
  }
  return n;
}

namespace {

// One operand's text into Out (Size bytes).
void FormatOperand(char* Out, int Size, XtensaOperand& Op, XtensaInsn* Insn) {
  switch (Op.Kind) {
    case kXtReg1: case kXtReg2: case kXtReg3: std::snprintf(Out, size_t(Size), "a%u", Op.Value); return;
    case kXtUnsigned: case kXtFrame: case kXtB4ConstU:
      std::snprintf(Out, size_t(Size), "%u", Op.Value);
      return;
    case kXtSigned: case kXtB4Const: case kXtNegWordOffset:
      std::snprintf(Out, size_t(Size), "%d", int32_t(Op.Value));
      return;
    case kXtLiteral: {
      const uint32_t at = Op.Value;
      int n = std::snprintf(Out, size_t(Size), "@0x%X", at);
      uint8_t b[4];
      if (Insn->ReadMemory && Insn->ReadMemory(at, b, 4)) {
        const uint32_t value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        n += std::snprintf(Out + n, size_t(Size - n), "=");
        XtensaFormatValue(Out + n, Size - n, value, Insn);
        Op.Value = value;
      }
      return;
    }
    case kXtAbsolute: XtensaFormatValue(Out, Size, Op.Value, Insn); return;
    case kXtCallTarget: case kXtOffset18: case kXtOffset12: case kXtOffset8:
      XtensaFormatValue(Out, Size, Op.Value, Insn);
      State.Target = Op.Value;
      return;
    case kXtSpecialReg: std::snprintf(Out, size_t(Size), "%s", XtensaSpecialRegLower(Op.Value)); return;
    case kXtHifiReg: std::snprintf(Out, size_t(Size), "aed%u", Op.Value); return;
    case kXtHex: std::snprintf(Out, size_t(Size), "0x%X", Op.Value); return;
    case kXtMacReg: std::snprintf(Out, size_t(Size), "m%u", Op.Value); return;
    default: std::snprintf(Out, size_t(Size), "?(argid=0x%X) (%d)", Op.Kind, kAtArgKind); return;
  }
}

// The jumps and returns that end a compiled function or block: the next instruction is
// reached from elsewhere or not at all.
bool NeverFallsThrough(const char* Mnemonic) {
  static const char* const kEnds[] = {"j", "jx", "ret", "retw", "ret.n", "retw.n"};
  for (const char* e : kEnds)
    if (std::strcmp(Mnemonic, e) == 0) return true;
  return false;
}

// The record of a decode of the 8 bytes at Bytes, without a reader for literals; the decoder
// state stays as it was.
XtensaInsn TrialDecode(uint32_t Address, const uint8_t* Bytes) {
  XtensaInsn trial{};
  trial.Address = Address;
  trial.Word0 = uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
  trial.Word1 = uint32_t(Bytes[4]) | uint32_t(Bytes[5]) << 8 | uint32_t(Bytes[6]) << 16 | uint32_t(Bytes[7]) << 24;
  trial.Length = 3;
  char scratch[kXtensaTextSize];
  const uint32_t target = State.Target;
  XtensaDecode(scratch, &trial);
  State.Target = target;
  return trial;
}

// Whether the 8 bytes at Bytes begin an instruction of compiled code (not a fallback, no
// encoding the decoder only marks, not ill, none of the audio engine's), and its length.
bool DecodesAt(uint32_t Address, const uint8_t* Bytes, uint16_t* Length, const char** Mnemonic = nullptr) {
  const XtensaInsn trial = TrialDecode(Address, Bytes);
  *Length = trial.Length;
  if (Mnemonic) *Mnemonic = trial.Mnemonic;
  return trial.Mnemonic && trial.Mnemonic[0] != '(' && std::strcmp(trial.Mnemonic, "ill") != 0 &&
         std::strcmp(trial.Mnemonic, "ill.n") != 0 && !std::strstr(trial.Mnemonic, ".ae");
}

// The bytes from Address on: through the target reader where there is one (up to Want
// bytes), else the Have bytes the caller gave. Known: how many could be had; the rest read
// as 0xEE.
std::vector<uint8_t> BytesAhead(uint32_t Address, const uint8_t* Bytes, uint32_t Have, uint32_t Want,
                                uint32_t* Known) {
  std::vector<uint8_t> out(Want + 8, 0xEE);
  *Known = std::min(Have, Want);
  if (Services().ReadTarget) {
    if (Services().ReadTarget(Address, out.data(), Want)) {
      *Known = Want;
      return out;
    }
    // Near the end of what the reader holds: byte by byte, as far as it goes.
    std::fill(out.begin(), out.end(), uint8_t(0xEE));
    uint32_t i = 0;
    while (i < Want && Services().ReadTarget(Address + i, out.data() + i, 1)) ++i;
    if (i >= *Known) {
      *Known = i;
      return out;
    }
  }
  std::memcpy(out.data(), Bytes, *Known);
  return out;
}

uint32_t FillLength(uint32_t Address, const uint8_t* Bytes, bool Judge = true);

// How far from From the bytes read as a listing does, one instruction (or fill behind a jump
// or return) after the other: up to the first that is no instruction of compiled code, or to
// Known where a decode runs past the known bytes.
uint32_t CleanRun(uint32_t Address, const std::vector<uint8_t>& Bytes, uint32_t From, uint32_t Known) {
  uint32_t at = From;
  bool flowEnds = false;
  while (at < Known) {
    if (flowEnds) {
      flowEnds = false;
      if (const uint32_t fill = FillLength(Address + at, Bytes.data() + at, false)) {
        at += fill;
        continue;
      }
    }
    uint16_t length = 0;
    const char* mnemonic = nullptr;
    const bool instruction = DecodesAt(Address + at, Bytes.data() + at, &length, &mnemonic);
    if (at + length > Known) return Known;
    if (!instruction) return at;
    at += length;
    flowEnds = NeverFallsThrough(mnemonic);
  }
  return std::min(at, Known);
}

constexpr uint32_t kFillJudgeBytes = 24;  // how far the two readings of a zero run are compared

// The filler rule: how many of the zero bytes at Address, behind an instruction that never
// falls through, are fill (0: none). Zero bytes there are mostly the fill compiled code puts
// in front of the next function or branch target, and a branch target may lie at any byte:
// filler, so that the listing stays in step with the instruction behind them. A run of zeros
// is filler whole where it begins no instruction (a fallback, an encoding of no option the
// decoder knows, ill) and where it is two or more bytes long (the instruction it would begin
// works on a0 alone). One zero byte may begin an instruction whose register t is a0 ("add
// a4, a3, a0", "rfe", "isync"): at a word boundary it does; short of one it is filler where it
// ends at the boundary (a function's alignment) or begins anything but one of the special
// instructions with zero fields but r and s. Six or more zero bytes are no fill.
//
// A function starts at a word boundary, and its first instruction may begin with a zero byte
// ("ssai 3" is 00 43 40): where a run crosses the boundary, the fill that pads a function ends
// there. It is taken so where a symbol starts there, and where the bytes behind the whole run
// stop decoding before those behind the boundary do (the fill in front of a branch target,
// which may run past a boundary, keeps its whole run).
uint32_t FillLength(uint32_t Address, const uint8_t* Bytes, bool Judge) {
  uint32_t zeros = 0;
  while (zeros < 6 && Bytes[zeros] == 0) ++zeros;
  if (zeros == 0 || zeros >= 6) return 0;
  if (Services().DistanceToSymbol) {
    const uint32_t symbol = Services().DistanceToSymbol(Address);
    if (symbol != 0 && symbol < zeros) return symbol;
  }
  const uint32_t toBoundary = (4 - (Address & 3)) & 3;
  if (Judge && toBoundary != 0 && zeros > toBoundary) {
    uint32_t known = 0;
    const std::vector<uint8_t> ahead = BytesAhead(Address, Bytes, 8, kFillJudgeBytes, &known);
    const uint32_t boundary = CleanRun(Address, ahead, toBoundary, known), whole = CleanRun(Address, ahead, zeros, known);
    if (boundary > whole || (boundary == whole && State.Returned)) return toBoundary;
  }
  uint16_t length = 0;
  if (!DecodesAt(Address, Bytes, &length) || zeros >= 2) return zeros;
  return toBoundary != 0 && (toBoundary == 1 || Bytes[2] != 0) ? zeros : 0;
}

constexpr uint32_t kLiteralPoolReach = 256;  // how far a symbol is looked for behind a jump,
                                             // and how much of its code is read

// The literals that the L32R instructions of the code at Code (Bytes bytes of it, read from
// Base; 8 more readable behind) load, in order, to Visit until it returns false: the code is
// walked as the listing walks it (fill behind a jump or return skipped) until a decode is no
// longer in step with it.
template <typename F>
void ForEachLiteralLoad(uint32_t Base, const uint8_t* Code, uint32_t Bytes, F Visit) {
  bool flowEnds = false;
  for (uint32_t at = 0; at < Bytes;) {
    const uint8_t* b = Code + at;
    if (flowEnds) {
      flowEnds = false;
      if (const uint32_t fill = FillLength(Base + at, b, false)) {
        at += fill;
        continue;
      }
    }
    const XtensaInsn insn = TrialDecode(Base + at, b);
    if (!insn.Mnemonic) return;  // no longer in step with the code: enough
    for (const XtensaOperand& op : insn.Op)
      if (op.Kind == kXtLiteral && !Visit(op.Value)) return;
    at += insn.Length;
    flowEnds = NeverFallsThrough(insn.Mnemonic);
  }
}

// The literal pool in front of the next symbol, where the program's symbols are known: the
// pool a function's L32R instructions load from lies in front of it, at a word boundary,
// behind the code and fill before it. Its first word is the lowest one below the symbol that
// an L32R of the code behind the symbol loads; it runs up to the symbol. False when there is
// none within reach of End (the end of a jump or return).
bool LiteralPoolAhead(uint32_t End, uint32_t* Start, uint32_t* Stop) {
  if (!Services().DistanceToSymbol || !Services().ReadTarget) return false;
  const uint32_t distance = Services().DistanceToSymbol(End);
  if (distance < 4 || distance > kLiteralPoolReach) return false;
  const uint32_t symbol = End + distance;
  std::vector<uint8_t> code(kLiteralPoolReach + 8, 0xEE);
  if (!Services().ReadTarget(symbol, code.data(), kLiteralPoolReach)) return false;
  uint32_t lowest = symbol;
  ForEachLiteralLoad(symbol, code.data(), kLiteralPoolReach, [&](uint32_t Literal) {
    if (Literal >= End && Literal < lowest && (symbol - Literal) % 4 == 0) lowest = Literal;
    return true;
  });
  if (lowest == symbol) return false;
  *Start = lowest;
  *Stop = symbol;
  return true;
}

// The literal pool that begins at Start (a word boundary; Bytes holds Have bytes from it),
// where the program's symbols are not known: a function's pool lies right in front of it and
// its code loads the pool's words.
// The pool runs up to the first word boundary behind Start where code begins whose L32R
// instructions load both Start and the word right in front of that boundary; false when no
// code within reach does.
bool LiteralPoolAt(uint32_t Start, const uint8_t* Bytes, uint32_t Have, uint32_t* Stop) {
  if (Start % 4 != 0) return false;
  uint32_t known = 0;
  const std::vector<uint8_t> bytes = BytesAhead(Start, Bytes, Have, 2 * kLiteralPoolReach, &known);
  for (uint32_t stop = 4; stop <= kLiteralPoolReach && stop + 8 <= known; stop += 4) {
    bool first = false, last = false;
    ForEachLiteralLoad(Start + stop, bytes.data() + stop, std::min(kLiteralPoolReach, known - stop - 8),
                       [&](uint32_t Literal) {
                         first = first || Literal == Start;
                         last = last || Literal == Start + stop - 4;
                         return !(first && last);
                       });
    if (first && last) {
      *Stop = Start + stop;
      return true;
    }
  }
  return false;
}

// The pool that begins at Address or, behind a jump or return, right behind the zero fill in
// front of it: with the program's symbols the one in front of the next symbol, without them
// the one LiteralPoolAt finds. A listing that begins at a pool (the first function's pool at
// the start of its section, where no jump is in front) finds it too.
bool LiteralPoolFrom(uint32_t Address, const uint8_t* Bytes, bool BehindFlowEnd, uint32_t* Start, uint32_t* Stop) {
  if (Services().DistanceToSymbol) {
    // A first line inside a function (a step's decode at the PC) is code: no pool is looked for.
    char name[64];
    uint32_t offset = 0;
    if (!BehindFlowEnd && Services().SymbolAt && Services().SymbolAt(Address, name, &offset)) return false;
    return LiteralPoolAhead(Address, Start, Stop) && (BehindFlowEnd || *Start == Address);
  }
  const uint32_t boundary = (Address + 3) & ~3u;
  if (!BehindFlowEnd && boundary != Address) return false;
  if (!std::all_of(Bytes, Bytes + (boundary - Address), [](uint8_t B) { return B == 0; })) return false;
  *Start = boundary;
  // The caller's 8 bytes begin at Address: those from the boundary on are what is had.
  return LiteralPoolAt(boundary, Bytes + (boundary - Address), 8 - (boundary - Address), Stop);
}

}  // namespace

void XtensaFormatInsn(XtensaInsn* Insn, char* Text, uint32_t Address, const uint8_t* Bytes,
                      uint16_t* Length) {
  Text[0] = 0;
  State.Target = 0;
  const bool behindFlowEnd = Address == State.End && State.FlowEnds;
  if (Address != State.End || Address >= State.LiteralEnd ||
      (Address > State.LiteralStart && (State.LiteralEnd - Address) % 4 != 0))
    State.LiteralStart = State.LiteralEnd = 0;  // not (or no longer) in step with the pool
  // Not in step with a decode before (a listing's first line): a pool may begin right here.
  const bool fresh = Address != State.End || State.End == 0;
  if (behindFlowEnd || fresh) {
    uint32_t first = 0, stop = 0;
    if (LiteralPoolFrom(Address, Bytes, behindFlowEnd, &first, &stop)) {
      State.LiteralStart = first;
      State.LiteralEnd = stop;
    }
  }
  // The words of a literal pool, one a line, and the zero fill right in front of them.
  uint16_t data = 0;
  if (State.LiteralEnd && Address >= State.LiteralStart) {
    data = 4;
    std::snprintf(Text, kXtensaTextSize, ".word\t0x%08x",
                  unsigned(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t(Bytes[3]) << 24));
  } else if (State.LiteralEnd && behindFlowEnd && State.LiteralStart - Address < 4 &&
             std::all_of(Bytes, Bytes + (State.LiteralStart - Address), [](uint8_t B) { return B == 0; })) {
    data = uint16_t(State.LiteralStart - Address);
    std::snprintf(Text, kXtensaTextSize, "filler");
  }
  if (data) {
    if (Length) *Length = data;
    State.End = Address + data;
    State.Length = data;
    State.FlowEnds = false;
    return;
  }
  if (behindFlowEnd) {
    if (const uint32_t fill = FillLength(Address, Bytes)) {
      std::snprintf(Text, kXtensaTextSize, "filler");
      if (Length) *Length = uint16_t(fill);
      State.End = Address + fill;
      State.Length = uint16_t(fill);
      State.FlowEnds = false;
      return;
    }
  }
  Insn->Address = Address;
  Insn->Word0 = uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
  Insn->Word1 = uint32_t(Bytes[4]) | uint32_t(Bytes[5]) << 8 | uint32_t(Bytes[6]) << 16 | uint32_t(Bytes[7]) << 24;
  Insn->SymbolValue = 0;
  Insn->Length = 3;
  XtensaDecode(Text, Insn);
  State.Length = Insn->Length;
  State.End = Address + Insn->Length;
  State.FlowEnds = Insn->Mnemonic && NeverFallsThrough(Insn->Mnemonic);
  State.Returned = State.FlowEnds && Insn->Mnemonic[0] == 'r';
  if (Length) *Length = Insn->Length;
  if (!Insn->Mnemonic) return;
  int n = std::snprintf(Text, kXtensaTextSize, "%s\t", Insn->Mnemonic);
  bool first = true;
  for (XtensaOperand& op : Insn->Op) {
    if (!op.Kind) continue;
    char operand[160];
    operand[0] = 0;
    FormatOperand(operand, sizeof operand, op, Insn);
    if (!operand[0] || n >= kXtensaTextSize - 1) continue;
    n += std::snprintf(Text + n, size_t(kXtensaTextSize - n), first ? "%s" : ", %s", operand);
    first = false;
  }
}

void XtensaDisassemble(char* Text, int, uint32_t Address, const uint8_t* Bytes, uint16_t* Length) {
  XtensaInsn insn{};
  insn.ReadMemory = Services().ReadTarget;
  XtensaFormatInsn(&insn, Text, Address, Bytes, Length);
}
