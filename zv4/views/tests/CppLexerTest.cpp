// The C++ lexer and its line front end. The outside check is clang: its raw token dump
// gives every token's start and class (comments and directive lines included), its
// preprocessed token dump tells keywords from identifiers. Both are compared with what the
// front end returns line by line, the state carried from line to line as the highlighter
// carries it, on a table of lines and on real files of the sample firmware and of Zv4.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CppLexer.h"
#include "CppTokenizer.h"
#include "FirmwareTestSupport.h"
#include "TempDir.h"

namespace {

struct ClangToken {
  std::string Kind;
  int Line = 0, Column = 0;  // 1-based, columns in bytes
  size_t Start = 0, End = 0; // byte offsets in the file
};

// Byte offset of every line start.
std::vector<size_t> LineStarts(const std::string& Text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

// clang's token dump of File: kind and position of each token; the end of a token is the
// start of the next one (the raw dump lists the white space too).
std::vector<ClangToken> ClangDump(const std::string& File, const std::string& Text, bool Raw) {
  const std::string clang = FindTool("clang++");
  if (clang.empty()) {
    ADD_FAILURE() << "clang is needed (Debian package clang)";
    return {};
  }
  const ToolRun run = RunTool(clang, {"-x", "c++", "-std=gnu++20", "-fsyntax-only", "-w", "-Xclang",
                                      Raw ? "-dump-raw-tokens" : "-dump-tokens", File},
                              60000);
  EXPECT_TRUE(run.Finished);
  const std::vector<size_t> starts = LineStarts(Text);
  std::vector<ClangToken> tokens;
  static const std::regex kLoc("Loc=<([^>]*):([0-9]+):([0-9]+)>");
  size_t recordStart = 0;
  for (std::sregex_iterator it(run.Output.begin(), run.Output.end(), kLoc), end; it != end; ++it) {
    const std::string record = run.Output.substr(recordStart, size_t(it->position()) - recordStart);
    recordStart = size_t(it->position() + it->length());
    if ((*it)[1].str() != File) continue;  // a token of an included file
    ClangToken t;
    size_t first = record.find_first_not_of("\n");
    t.Kind = record.substr(first, record.find(' ', first) - first);
    t.Line = std::stoi((*it)[2].str());
    t.Column = std::stoi((*it)[3].str());
    t.Start = starts[size_t(t.Line - 1)] + size_t(t.Column - 1);
    tokens.push_back(t);
  }
  for (size_t i = 0; i < tokens.size(); ++i) tokens[i].End = i + 1 < tokens.size() ? tokens[i + 1].Start : Text.size();
  return tokens;
}

struct OurToken {
  int Kind;
  size_t Start, End;  // byte offsets in the file
};

// The front end over the file line by line, as the highlighter runs it.
std::vector<OurToken> OurTokens(const std::string& Text) {
  std::vector<OurToken> out;
  CppLineTokenizer tokenizer;
  tokenizer.SetQtWords(false);
  int state = -1;
  size_t lineStart = 0;
  while (lineStart <= Text.size()) {
    size_t lineEnd = Text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = Text.size();
    const std::string lineBytes = Text.substr(lineStart, lineEnd - lineStart);
    const QString line = QString::fromUtf8(lineBytes.data(), int(lineBytes.size()));
    for (const LineToken& t : tokenizer.Tokenize(line, state)) {
      const size_t from = size_t(line.left(t.Offset).toUtf8().size());
      const size_t to = size_t(line.left(t.Offset + t.Length).toUtf8().size());
      out.push_back({t.Kind, lineStart + from, lineStart + to});
    }
    state = tokenizer.State;
    lineStart = lineEnd + 1;
  }
  return out;
}

// White space, also a line continuation (the raw dump lists its backslash on its own).
bool IsBlank(const std::string& Text, const ClangToken& T) {
  for (size_t i = T.Start; i < T.End; ++i)
    if (!isspace(uint8_t(Text[i])) && !(Text[i] == '\\' && i + 1 < Text.size() && Text[i + 1] == '\n')) return false;
  return true;
}

// Is our kind the class of clang's token? Keyword of the preprocessed dump (Cooked) when the
// token lies outside a directive.
std::string KindMismatch(int Ours, const ClangToken& Raw, const std::string& Spelled, const std::string* Cooked) {
  const std::string& k = Raw.Kind;
  auto fail = [&] { return std::string("ours ") + CppTokenSpelling(Ours) + " (" + std::to_string(Ours) + "), clang " +
                           k + (Cooked ? "/" + *Cooked : "") + " '" + Spelled + "'"; };
  if (k == "comment") return CppIsComment(Ours) ? "" : fail();
  if (k == "numeric_constant") return Ours == kCppNumber ? "" : fail();
  if (k == "char_constant" || k == "utf8_char_constant") return Ours == kCppChar ? "" : fail();
  if (k == "wide_char_constant" || k == "utf16_char_constant" || k == "utf32_char_constant")
    return Ours == kCppWideChar ? "" : fail();
  if (k == "string_literal" || k == "utf8_string_literal") return Ours == kCppString ? "" : fail();
  if (k == "wide_string_literal" || k == "utf16_string_literal" || k == "utf32_string_literal")
    return Ours == kCppWideString ? "" : fail();
  if (k == "unknown") return Ours == kCppError ? "" : fail();
  if (k == "raw_identifier") {
    const bool reserved = Spelled.size() > 1 && Spelled[0] == '_' && (Spelled[1] == '_' || isupper(uint8_t(Spelled[1])));
    if (!Cooked) return Ours == kCppIdentifier || CppIsKeyword(Ours) || CppIsOperator(Ours) ? "" : fail();
    if (ClassifyOperatorWord(Spelled.data(), int(Spelled.size())) != kCppIdentifier)  // and, or, not ...
      return Ours == ClassifyOperatorWord(Spelled.data(), int(Spelled.size())) && *Cooked != "identifier" ? "" : fail();
    if (*Cooked == "identifier") return Ours == kCppIdentifier || Ours == kCppQtSignal ? "" : fail();
    // The preprocessed dump names a keyword's kind by the keyword ("while", "__attribute").
    const bool keyword = std::all_of(Cooked->begin(), Cooked->end(), [](char C) { return isalnum(uint8_t(C)) || C == '_'; });
    if (keyword) {
      if (!CppIsKeyword(Ours)) return reserved && Ours == kCppIdentifier ? "" : fail();
      const std::string ours = CppTokenSpelling(Ours);
      if (ours == *Cooked || reserved || (ours == "__typeof__" && *Cooked == "typeof")) return "";
      return fail();
    }
    return CppIsOperator(Ours) ? "" : fail();  // and, or, not ...
  }
  // Punctuators: the same spelling.
  return CppIsOperator(Ours) && Spelled == CppTokenSpelling(Ours) ? "" : fail();
}

// Every token start and class of the front end against clang's on the file's text.
std::vector<std::string> CompareWithClang(const std::string& Text) {
  TempDir dir;
  const std::string file = dir.Write("lexed.cpp", Text);
  // The keyword dump runs on a copy whose directive lines are blank, so that nothing is
  // included or expanded and every other token keeps its place.
  std::string undirected = Text;
  {
    bool continued = false;
    size_t lineStart = 0;
    while (lineStart < undirected.size()) {
      size_t lineEnd = undirected.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = undirected.size();
      const size_t first = undirected.find_first_not_of(" \t", lineStart);
      const bool directive = continued || (first < lineEnd && undirected[first] == '#');
      if (directive) {
        continued = lineEnd > lineStart && undirected[lineEnd - 1] == '\\';
        for (size_t i = lineStart; i < lineEnd; ++i) undirected[i] = ' ';
      }
      lineStart = lineEnd + 1;
    }
  }
  const std::string cookedFile = dir.Write("cooked.cpp", undirected);
  const std::vector<ClangToken> raw = ClangDump(file, Text, true);
  std::map<size_t, std::string> cooked;
  for (const ClangToken& t : ClangDump(cookedFile, undirected, false)) cooked[t.Start] = t.Kind;

  std::vector<std::string> problems;
  const std::vector<OurToken> ours = OurTokens(Text);
  size_t o = 0;
  size_t coveredTo = 0;  // end of the last multi-line clang token or our angle string
  for (const ClangToken& c : raw) {
    if (IsBlank(Text, c) || c.Kind == "eof") continue;
    if (c.Start < coveredTo) continue;  // inside our angle-bracket string
    while (o < ours.size() && ours[o].Start < c.Start) {
      if (ours[o].Start >= coveredTo)
        problems.push_back("line " + std::to_string(c.Line) + ": a token of ours at byte " +
                           std::to_string(ours[o].Start) + " that clang has not");
      ++o;
    }
    size_t end = c.End;
    while (end > c.Start && isspace(uint8_t(Text[end - 1]))) --end;
    const std::string spelled = Text.substr(c.Start, end - c.Start);
    const std::string where = "line " + std::to_string(c.Line) + " column " + std::to_string(c.Column) + ": ";
    if (o >= ours.size() || ours[o].Start != c.Start) {
      problems.push_back(where + "no token of ours starts at clang's " + c.Kind + " '" + spelled + "'");
      continue;
    }
    const OurToken& t = ours[o++];
    if (t.Kind == kCppAngleString && c.Kind == "less") {
      coveredTo = t.End;
      continue;
    }
    auto k = cooked.find(c.Start);
    const std::string m = KindMismatch(t.Kind, c, spelled, k == cooked.end() ? nullptr : &k->second);
    if (!m.empty()) problems.push_back(where + m);
    coveredTo = end;  // our continuation tokens of a comment or raw string over several lines
  }
  return problems;
}

std::string Join(const std::vector<std::string>& Lines) {
  std::string s;
  for (size_t i = 0; i < Lines.size() && i < 30; ++i) s += Lines[i] + "\n";
  return s;
}

std::string ReadText(const std::string& Path) {
  QFile f(QString::fromStdString(Path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << Path;
  return f.readAll().toStdString();
}

}  // namespace

// A table of lines: keywords (old, new, compiler spellings), literals of every form,
// comments over several lines, doxygen comments, preprocessor lines.
TEST(CppLexerClang, TableOfLinesAgreesWithClangTokenDump) {
  const std::string table =
      "#include <stdint.h>\n"
      "  #  include \"local.h\"\n"
      "#define SQUARE(x) ((x) * (x)) // squared\n"
      "#define JOIN(a, b) a ## b \\\n"
      "    + #a\n"
      "#if defined(JOIN) && !defined(X) /* block */\n"
      "#pragma once\n"
      "#endif\n"
      "static inline const volatile unsigned long long f(register int a, ...) noexcept;\n"
      "template <typename T, class U> struct S : public virtual T { mutable bool b; };\n"
      "constexpr auto g = [](auto&& x) -> decltype(x) { return static_cast<decltype(x)>(x); };\n"
      "static_assert(sizeof(char16_t) == 2 && alignof(int) >= 1, \"size\");\n"
      "thread_local char8_t c8; char32_t c32; wchar_t w; nullptr_t n = nullptr; consteval int k();\n"
      "__attribute__((unused)) __typeof__(1) t; __asm__ volatile(\"nop\"); typeof(t) u; __inline int i;\n"
      "int dec = 1'000'000, hex = 0xFF'FFu, bin = 0b1010'1010, oct = 0777; long long ll = 12LL;\n"
      "double d = 1.5e+3, e = .5e-2f, h = 0x1.8p-3, dot = 1., x = 3.14_km + 12_m + 2ms;\n"
      "auto r = R\"(raw \"quoted\" \\n)\" R\"delim(with )\" inside)delim\" u8R\"(u8 raw)\" LR\"x(wide)x\";\n"
      "auto s = \"esc\\\"aped\" \"udl\"_s \"std\"s L\"wide\" u\"utf16\" U\"utf32\" u8\"utf8\";\n"
      "char c = 'a', q = '\\'', nl = '\\n'; wchar_t wc = L'w'; auto u = u'x', U4 = U'y', u8c = u8'z';\n"
      "a->b->*c; a.*d; x >>= 2; y <<= 3; z != 1; p++; --q; m %= 4; n ^= 5; o |= 6; r &&= 0; s::t;\n"
      "x = a ? b : c; y = ~z; w = !v; arr[1] = {2}; f(a, b); label: goto label;\n"
      "if (a and b or not c) x = a bitand b; else x = compl y xor_eq z;\n"
      "/* a block comment\n"
      "   over three\n"
      "   lines */ int after;\n"
      "/** doxygen block\n"
      " * \\brief with a tag @param x\n"
      " */\n"
      "/// doxygen line\n"
      "//! doxygen bang\n"
      "///< member doc\n"
      "//// four slashes\n"
      "/*!< trailing doc */ int docd;\n"
      "auto multi = R\"(first\n"
      "second line)\"; int tail;\n"
      "$dollar = 1; __func__; __PRETTY_FUNCTION__; __builtin_expect(x, 0);\n";
  const std::vector<std::string> problems = CompareWithClang(table);
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

// Real files: the sample firmware and some of Zv4's own sources, as the source window
// shows them.
TEST(CppLexerClang, RealFilesAgreeWithClangTokenDump) {
  const std::string root = ZV_SOURCE_DIR;
  for (const char* file : {"firmware/sample/src/sample.c", "firmware/sample/src/sample.h",
                           "firmware/sample/src/startup.c", "zv4/views/cpplex/CppLexer.cpp",
                           "zv4/frame/ZvScript.cpp", "zv4/sdb/SdbElf.cpp", "zv4/views/tests/CppLexerTest.cpp"}) {
    const std::string path = root + "/" + file;
    if (!QFile::exists(QString::fromStdString(path))) continue;
    const std::vector<std::string> problems = CompareWithClang(ReadText(path));
    EXPECT_TRUE(problems.empty()) << file << ":\n" << Join(problems);
  }
}

// The rules of the front end and scanner that clang cannot show: states carried between
// lines, doxygen kinds, the include rule, errors and the Qt and Objective-C words.
TEST(CppLexer, LinesStatesAndKinds) {
  struct Case {
    const char* Text;
    int StartState;
    std::vector<int> Kinds;
    int EndState;
    bool QtWords = true;
  };
  const Case cases[] = {
      {"still in */ x", 1, {kCppBlockComment, kCppIdentifier}, 0},
      {"no end here", 1, {kCppBlockComment}, 1},
      {"   ", 2, {}, 2},
      {"", 1, {}, 1},
      {"/**/", -1, {kCppBlockComment}, 0},
      {"/*** x */", -1, {kCppBlockComment}, 0},
      {"/** x */", -1, {kCppDoxyBlockComment}, 0},
      {"/*!x */", -1, {kCppBlockComment}, 0},
      {"/*", -1, {kCppBlockComment}, 1},
      {"/**", -1, {kCppDoxyBlockComment}, 2},
      {"/// x", -1, {kCppDoxyLineComment}, 0},
      {"//!< x", -1, {kCppDoxyLineComment}, 0},
      {"//// x", -1, {kCppLineComment}, 0},
      {"///x", -1, {kCppLineComment}, 0},
      {"///", -1, {kCppLineComment}, 0},
      {"a >>= b >> c", -1, {kCppIdentifier, 36, kCppIdentifier, 35, kCppIdentifier}, 0},
      {"a..b...", -1, {kCppIdentifier, kCppError, kCppIdentifier, 27}, 0},
      {".5", -1, {kCppNumber}, 0},
      {"#include <a/b.h>", -1, {kCppHash, kCppIdentifier, kCppAngleString}, 0},
      {"#   include <a.h>", -1, {kCppHash, kCppIdentifier, kCppAngleString}, 0},
      {"#import <a.h>", -1, {kCppHash, kCppIdentifier, 39, kCppIdentifier, 26, kCppIdentifier, 33}, 0},
      {"x #include <a>", -1, {kCppIdentifier, kCppHash, kCppIdentifier, 39, kCppIdentifier, 33}, 0},
      {"signals Q_SIGNAL", -1, {kCppIdentifier, kCppQtSignal}, 0, false},
      {"signals foreach", -1, {kCppQtSignals, kCppQtForeach}, 0, true},
      {"and", -1, {kCppAmpAmp}, 0},
      {"@end @foo @ x", -1, {137, kCppError, kCppError, kCppIdentifier}, 0},
      {"@\"objc\"", -1, {kCppAtString}, 0},
      {"\xe9 \x01", -1, {kCppError, kCppError}, 0},
      {"\"open", -1, {kCppString}, 0},
      {"x \\", -1, {kCppIdentifier}, 0},
      {"R\"d(open raw", -1, {kCppString}, -2},
      {"__asm__ __const typeof", -1, {kCppKwAsm, 74, kCppKwTypeof}, 0},
  };
  for (const Case& c : cases) {
    CppLineTokenizer tokenizer;
    tokenizer.SetQtWords(c.QtWords);
    const QString text = QString::fromLatin1(c.Text);
    std::vector<int> kinds;
    for (const LineToken& t : tokenizer.Tokenize(text, c.StartState)) kinds.push_back(t.Kind);
    EXPECT_EQ(kinds, c.Kinds) << c.Text;
    if (c.EndState == -2)
      EXPECT_EQ(CppStateKind(tokenizer.State), kCppStateRawString) << c.Text;
    else
      EXPECT_EQ(tokenizer.State, c.EndState) << c.Text;
  }
  // A raw string that goes on over lines ends at its own delimiter only.
  CppLineTokenizer tokenizer;
  tokenizer.Tokenize(QStringLiteral("R\"ab(first"), -1);
  const QString secondLine = QStringLiteral(")a\" still )ab\" x");
  auto second = tokenizer.Tokenize(secondLine, tokenizer.State);
  ASSERT_EQ(second.size(), 2);
  EXPECT_EQ(second[0].Kind, kCppString);
  EXPECT_EQ(second[0].Text.toString(), ")a\" still )ab\"");
  EXPECT_EQ(tokenizer.State, 0);
  // A character of code 0 ends the line's tokens.
  const QString withNul = QString::fromLatin1("a", 1) + QChar(0) + QString::fromLatin1("b");
  EXPECT_EQ(tokenizer.Tokenize(withNul, -1).size(), 1);
}
