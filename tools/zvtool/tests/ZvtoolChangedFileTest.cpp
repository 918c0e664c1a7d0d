// zvtool reads a file that is written anew under it: a preloaded instrument writes the file
// anew right after zvtool maps it and before the first read, as "cp new.elf fw.elf" over the
// same file would. zvtool says so in one line and ends with 1; it never ends by SIGBUS.
#include <gtest/gtest.h>

#include "HeadlessRun.h"
#include "TempDir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(ZvtoolChangedFile, AFileWrittenAnewUnderTheReaderIsOneLine) {
  // A sanitized program's own mmap comes before a preloaded one: the instrument cannot act.
  if (kSanitized) GTEST_SKIP() << "the preloaded instrument needs a program without a sanitizer";
  TempDir home, work;
  const std::string original = TempDir::Read(FIXTURES "/arm-gcc-c-dw4-O1.elf");
  const std::string shorter = FIXTURES "/mips-gcc-c-dw4-O1-micromips.elf";
  ASSERT_GT(original.size(), 3 * 4096u);
  const struct {
    std::vector<std::string> Args;
    std::string From;  // the file copied over it ("" cuts it to nothing)
    const char* Said;
  } cases[] = {
      {{"sdb", "symbols"}, shorter, "The file changed while it was read"},
      {{"sdb", "code"}, "", "The file changed while it was read"},
      {{"crc32"}, shorter,
       "The volume for a file has been externally altered so that the opened file is no longer valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.From.empty() ? " cut" : " copied over"));
    const std::string fw = work.Write("fw.elf", original);
    std::vector<std::string> args = c.Args;
    args.push_back(fw);
    HeadlessRun run(home, work.Path());
    ASSERT_EQ(run.Start(ZVTOOL_PROGRAM, args,
                        {std::string("LD_PRELOAD=") + REWRITE_SHIM, "ZV_REWRITE_FILE=" + fw, "ZV_REWRITE_FROM=" + c.From}),
              0u);
    int code = -1;
    ASSERT_TRUE(run.WaitExit(60000, &code));
    EXPECT_EQ(code, 1) << "not 135 (SIGBUS)\n" << run.Stderr();
    const std::string said = run.Stderr();
    EXPECT_EQ(said.rfind("zvtool: cannot read " + fw + ": ", 0), 0u) << said;
    EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_NE(TempDir::Read(fw), original) << "the instrument wrote the file anew";
  }
  // Left alone, the file is read.
  const std::string fw = work.Write("fw.elf", original);
  HeadlessRun run(home, work.Path());
  ASSERT_EQ(run.Start(ZVTOOL_PROGRAM, {"crc32", fw}, {std::string("LD_PRELOAD=") + REWRITE_SHIM}), 0u);
  int code = -1;
  ASSERT_TRUE(run.WaitExit(60000, &code));
  EXPECT_EQ(code, 0) << run.Stderr();
}

}  // namespace
