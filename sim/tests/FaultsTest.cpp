// Fault specifications, how faults change the messages of a response, and how armed
// faults count the requests they hit.
#include <gtest/gtest.h>

#include "Faults.h"
#include "PvProtocol.h"

using namespace pvsim;

namespace {

// Each row pairs a fault text with the fields it must parse to. An option left out keeps its
// default: command -1, after 0, times 1 and no param. The word "forever" becomes -1 in Times, and
// numbers may be decimal or hexadecimal, so cmd=0x2d gives 45.
TEST(ParseFault, ReadsKindsAndOptions) {
  struct Case {
    const char* Text;
    FaultKind Kind;
    int Command;
    uint32_t After;
    int32_t Times;
    // Optional, so that a param left out stays distinct from one given as 0.
    std::optional<uint32_t> Param;
  } Cases[] = {
      {"lose", FaultKind::LoseReply, -1, 0, 1, {}},
      {"late,param=5000", FaultKind::LateReply, -1, 0, 1, 5000},
      {"wrong-seq,cmd=24,after=2,times=3,param=0xFF", FaultKind::WrongSequence, 24, 2, 3, 255},
      {"busy,times=forever", FaultKind::Busy, -1, 0, -1, {}},
      {"stuck-tx,after=0x10", FaultKind::StuckTxRing, -1, 16, 1, {}},
      {"failed-read,cmd=0x2d", FaultKind::FailedRead, 45, 0, 1, {}},
      {"time-note,times=forever,param=2", FaultKind::TimeNote, -1, 0, -1, 2},
  };
  for (const auto& C : Cases) {
    Fault F;
    std::string Error;
    ASSERT_TRUE(ParseFault(C.Text, &F, &Error)) << C.Text << ": " << Error;
    EXPECT_EQ(F.Kind, C.Kind) << C.Text;
    EXPECT_EQ(F.Command, C.Command) << C.Text;
    EXPECT_EQ(F.After, C.After) << C.Text;
    EXPECT_EQ(F.Times, C.Times) << C.Text;
    EXPECT_EQ(F.Param, C.Param) << C.Text;
    // Round trip: the formatted text must parse again and format to the same text. Texts are
    // compared, not the input, because formatting may spell a number differently, such as 0xFF as
    // 255.
    Fault Again;
    ASSERT_TRUE(ParseFault(FormatFault(F), &Again, &Error)) << FormatFault(F);
    EXPECT_EQ(FormatFault(Again), FormatFault(F));
  }
  // Each text breaks one rule: no kind, an unknown kind, a command outside 0 to 255 (twice), a
  // times value that is no number, an unknown option, an option without its value, and a count too
  // large for 32 bits. Each must also leave a message in Error.
  for (const char* Bad : {"", "loose", "lose,cmd=256", "lose,cmd=-1", "lose,times=x", "lose,speed=1",
                          "late,param=", "lose,after=99999999999"}) {
    Fault F;
    std::string Error;
    EXPECT_FALSE(ParseFault(Bad, &F, &Error)) << Bad;
    EXPECT_FALSE(Error.empty()) << Bad;
  }
}

// The request reads 8 bytes at address 0, both fields little-endian. The reply's payload bytes all
// differ, so a test can tell which of them were kept, cut or changed.
class ShapeTest : public ::testing::Test {
 protected:
  ShapeTest() {
    Request = SimPacket{kPvCmdSwdReadMem, 0x41, {0, 0, 0, 0, 8, 0, 0, 0}};
    Response.Reply = SimPacket{kPvCmdSwdReadMem, 0x41, {1, 2, 3, 4, 5, 6, 7, 8}};
  }
  // Splits the text at ';' and hands every parsed fault to ShapeResponse as a hit, in the order
  // written. No FaultPlan is involved, so nothing is counted here.
  ShapedReply Shape(const char* Faults) {
    std::vector<Fault> Hits;
    std::string Error;
    std::string Text = Faults;
    size_t Start = 0;
    // An empty text must skip the loop, since parsing "" is an error; it stands for no faults.
    while (Start <= Text.size() && !Text.empty()) {
      size_t End = Text.find(';', Start);
      Fault F;
      // For the last piece End is npos, and substr cuts the huge count to the rest of the text.
      // EXPECT is used because ASSERT cannot return from a function with a result.
      EXPECT_TRUE(ParseFault(Text.substr(Start, End - Start), &F, &Error)) << Error;
      Hits.push_back(F);
      // Without this break, npos + 1 would wrap to 0 and the loop would start over.
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    return ShapeResponse(Request, Response, Hits);
  }
  SimPacket Request;
  ProbeResponse Response;
};

TEST_F(ShapeTest, WithoutFaultsEventsGoFirstThenTheReply) {
  Response.Events.push_back(SimPacket{kPvCmdEvent, 0, {8, 0, 0, 0, 1, 0, 0, 0}});
  ShapedReply S = Shape("");
  ASSERT_EQ(S.Messages.size(), 2u);
  EXPECT_EQ(S.Messages[0].Transfer[0], kPvCmdEvent);
  EXPECT_EQ(S.Messages[1].Transfer, EncodePacket(*Response.Reply));
  EXPECT_FALSE(S.Disconnect);
}

TEST_F(ShapeTest, EachFaultChangesTheReplyAsALinkOrProbeWould) {
  // {fault, expected transfer bytes of each message (empty list: no message)}
  std::vector<uint8_t> Good = EncodePacket(*Response.Reply);
  EXPECT_TRUE(Shape("lose").Messages.empty());
  ShapedReply Late = Shape("late,param=250");
  ASSERT_EQ(Late.Messages.size(), 1u);
  EXPECT_EQ(Late.Messages[0].DelayMs, 250u);
  EXPECT_EQ(Late.Messages[0].Transfer, Good);
  ShapedReply Dup = Shape("duplicate");
  ASSERT_EQ(Dup.Messages.size(), 2u);
  EXPECT_EQ(Dup.Messages[1].Transfer, Good);
  // The param is added to the sequence number modulo 256, with 1 as default: 0x41 + 255 = 0x140,
  // which leaves 0x40.
  EXPECT_EQ(Shape("wrong-seq").Messages[0].Transfer[1], 0x42);
  EXPECT_EQ(Shape("wrong-seq,param=255").Messages[0].Transfer[1], 0x40);
  // Without a param the command goes up by one; with one, the param itself is the command.
  EXPECT_EQ(Shape("other-cmd").Messages[0].Transfer[0], kPvCmdSwdReadMem + 1);
  EXPECT_EQ(Shape("other-cmd,param=9").Messages[0].Transfer[0], 9);
  // Unlike a truncated transfer, a short reply has a length word that matches the bytes it
  // carries.
  EXPECT_EQ(Shape("short").Messages[0].Transfer, (std::vector<uint8_t>{kPvCmdSwdReadMem, 0x41, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(Shape("short,param=1").Messages[0].Transfer.size(), 5u);
  // A cut transfer still claims its whole payload.
  EXPECT_EQ(Shape("truncated,param=6").Messages[0].Transfer, (std::vector<uint8_t>{kPvCmdSwdReadMem, 0x41, 8, 0, 1, 2}));
  // The cut may also fall inside the 4-byte header.
  EXPECT_EQ(Shape("truncated,param=2").Messages[0].Transfer.size(), 2u);
  EXPECT_EQ(Shape("empty").Messages[0].Transfer, (std::vector<uint8_t>{kPvCmdSwdReadMem, 0x41, 0, 0}));
  std::vector<uint8_t> Long = Shape("overlong").Messages[0].Transfer;
  ASSERT_EQ(Long.size(), 4u + kPvMaxPayload);
  // The length word is little-endian, and the shift binds tighter than the OR.
  EXPECT_EQ(Long[2] | Long[3] << 8, int(kPvMaxPayload));
  EXPECT_EQ(std::vector<uint8_t>(Long.begin() + 4, Long.begin() + 12), Response.Reply->Payload);
  std::vector<uint8_t> Huge = Shape("overlong,param=2000").Messages[0].Transfer;
  EXPECT_EQ(Huge.size(), 2004u);
  EXPECT_EQ(Huge[2] | Huge[3] << 8, 2000);
  ShapedReply Failed = Shape("failed-read");
  ASSERT_EQ(Failed.Messages.size(), 1u);
  EXPECT_TRUE(Failed.Messages[0].FailedRead);
  ShapedReply Gone = Shape("disconnect,param=300");
  EXPECT_TRUE(Gone.Disconnect);
  EXPECT_EQ(Gone.ReturnMs, 300u);
  EXPECT_TRUE(Gone.Messages.empty());
  // A hostile time note leaves the reply as it is and marks each of its messages.
  ShapedReply Noted = Shape("time-note;duplicate");
  ASSERT_EQ(Noted.Messages.size(), 2u);
  for (const OutMessage& M : Noted.Messages) {
    EXPECT_EQ(M.Transfer, Good);
    EXPECT_EQ(M.NoteTimesSinceOpen, std::optional<uint32_t>(0));
  }
  EXPECT_EQ(Shape("time-note,param=2").Messages[0].NoteTimesSinceOpen, std::optional<uint32_t>(2));
  EXPECT_FALSE(Shape("late").Messages[0].NoteTimesSinceOpen);
  // Faults combine: a late duplicate with another sequence number.
  ShapedReply Mix = Shape("late,param=10;duplicate;wrong-seq");
  // The delay stays with the first message, while the new sequence number shows in the duplicate
  // too.
  ASSERT_EQ(Mix.Messages.size(), 2u);
  EXPECT_EQ(Mix.Messages[0].DelayMs, 10u);
  EXPECT_EQ(Mix.Messages[1].DelayMs, 0u);
  EXPECT_EQ(Mix.Messages[1].Transfer[1], 0x42);
}

// A bad RAM cell: only a memory read whose range holds the cell's address answers it with
// bit 0 inverted.
TEST_F(ShapeTest, ACorruptCellChangesOnlyItsByteOfAMemoryRead) {
  auto Payload = [&](const char* Faults) {
    const std::vector<uint8_t> T = Shape(Faults).Messages.at(0).Transfer;
    return std::vector<uint8_t>(T.begin() + 4, T.end());
  };
  // The read starts at 0, so address 3 is the fourth byte: 4 with bit 0 inverted is 5.
  EXPECT_EQ(Payload("corrupt-cell,param=3"), (std::vector<uint8_t>{1, 2, 3, 5, 5, 6, 7, 8}));
  EXPECT_EQ(Payload("corrupt-cell,param=7"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_EQ(Payload("corrupt-cell,param=8"), Response.Reply->Payload) << "beyond the read";
  // A missing param is not address 0, which would have turned the first byte from 1 into 0.
  EXPECT_EQ(Payload("corrupt-cell"), Response.Reply->Payload) << "no address";
  Request.Payload = {0x10, 0, 0, 0x20, 8, 0, 0, 0};
  // Offset 0x20000012 - 0x20000010 = 2, so the third byte turns from 3 into 2.
  EXPECT_EQ(Payload("corrupt-cell,param=0x20000012"), (std::vector<uint8_t>{1, 2, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Payload("corrupt-cell,param=0x2000000F"), Response.Reply->Payload) << "below the read";
  // The address still lies in the range, so the request's command alone decides here.
  Request.Command = kPvCmdSwdWriteMem;
  EXPECT_EQ(Payload("corrupt-cell,param=0x20000012"), Response.Reply->Payload) << "not a read";
  Fault F;
  std::string Error;
  ASSERT_TRUE(ParseFault("corrupt-cell,cmd=45,times=forever,param=0x20000010", &F, &Error)) << Error;
  EXPECT_EQ(FormatFault(F), "corrupt-cell,cmd=45,times=forever,param=536870928");
}

// The five reads are numbered apart from the LED requests: After = 2 lets reads 1 and 2 pass,
// Times = 2 hits reads 3 and 4, and read 5 passes because the fault is used up.
TEST(FaultPlan, CountsMatchingRequestsOnly) {
  FaultPlan Plan;
  Fault F;
  F.Kind = FaultKind::LoseReply;
  F.Command = kPvCmdSwdReadMem;
  F.After = 2;
  F.Times = 2;
  Plan.Add(F);
  std::vector<int> Hit;
  const uint8_t Sequence[] = {kPvCmdSwdReadMem, kPvCmdLed, kPvCmdSwdReadMem, kPvCmdSwdReadMem,
                              kPvCmdLed, kPvCmdSwdReadMem, kPvCmdSwdReadMem};
  for (uint8_t C : Sequence) Hit.push_back(!Plan.TakeForRequest(C).empty());
  EXPECT_EQ(Hit, (std::vector<int>{0, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(Plan.Hits(FaultKind::LoseReply), 2u);

  // Busy counts opens; a stuck ring holds once its count of delivered requests is reached.
  Fault B;
  B.Kind = FaultKind::Busy;
  B.Times = -1;
  Plan.Add(B);
  // An armed Busy fault must not show up among the faults of a request.
  EXPECT_TRUE(Plan.TakeForRequest(kPvCmdLed).empty());
  EXPECT_TRUE(Plan.TakeBusy());
  EXPECT_TRUE(Plan.TakeBusy());
  Fault S;
  S.Kind = FaultKind::StuckTxRing;
  S.After = 3;
  Plan.Add(S);
  // The caller passes the delivered count, and After is the first count that sticks: 2 is below 3,
  // 3 is not.
  EXPECT_FALSE(Plan.TxStuck(2));
  EXPECT_TRUE(Plan.TxStuck(3));
  // Both faults would still answer true below if Clear left them armed, as Busy has no limit and
  // 100 is past After.
  Plan.Clear();
  EXPECT_FALSE(Plan.TakeBusy());
  EXPECT_FALSE(Plan.TxStuck(100));
  EXPECT_TRUE(Plan.Empty());
}

}  // namespace
