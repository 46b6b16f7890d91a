// The bus commands over simulated meters: what each sends, prints and returns.

#include <gmock/gmock.h>

#include "busproto/Frame.h"
#include "tests/flowbus/BusFixture.h"
#include "tests/support/FrameBytes.h"

namespace flowbus::testing {
namespace {

using test_support::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Joins request frames end to end in the order given, the form SentToBus returns for several
// exchanges, so a whole sequence of requests can be compared in one expectation.
std::vector<std::uint8_t> Concat(std::initializer_list<busproto::Frame> frames) {
  std::vector<std::uint8_t> bytes;
  for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
  return bytes;
}

class SearchTest : public BusTest {};

// Addresses 0 and 200 lie at the ends and inside the 0 to 255 range, and the same three meters are
// found again for each format because the bus keeps its meters between runs.
TEST_F(SearchTest, ListsTheAnsweringAddressesInEachFormat) {
  AddMeter(0);
  AddMeter(5);
  AddMeter(200);
  struct Case {
    Format format;
    std::string expected;
  };
  for (const Case& c : {Case{Format::kTable, "0\n5\n200\n"}, Case{Format::kCsv, "address\n0\n5\n200\n"},
                        Case{Format::kJson, "{\"address\":0}\n{\"address\":5}\n{\"address\":200}\n"}}) {
    // The stream is emptied before each run so the comparison sees only that format's lines; err
    // is left to grow since it is not checked here.
    out.str("");
    EXPECT_EQ(RunSearch(context, {0, 255, c.format}), kExitOk);
    EXPECT_EQ(Out(), c.expected);
  }
  // After a search that ends normally, the port is left closed with RTS dropped.
  EXPECT_FALSE(bus.Open());
  EXPECT_FALSE(bus.RtsOnLine());
}

TEST_F(SearchTest, ProbesTheRangeWithTheSearchTiming) {
  AddMeter(3);
  EXPECT_EQ(RunSearch(context, {2, 4, Format::kTable}), kExitOk);
  // One register-1 request goes out per address from 2 to 4, in rising order, whether or not a
  // meter answers it.
  EXPECT_EQ(bus.SentToBus(), Concat({busproto::BuildRequest(2, 1, 0), busproto::BuildRequest(3, 1, 0),
                                     busproto::BuildRequest(4, 1, 0)}));
  // One probe's sleeps in milliseconds, 665 in all; three probes give the sequence three times
  // over, the same for the silent addresses 2 and 4 as for 3.
  const std::vector<unsigned> probe{50, 15, 15, 15, 15, 15, 15, 15, 10, 500};
  std::vector<unsigned> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), probe.begin(), probe.end());
  EXPECT_EQ(sleeper.Sleeps(), three);
  EXPECT_EQ(Out(), "3\n");
  // The progress line carries the count found so far; after address 2, two probes of 665 ms
  // remain, 1330 ms, which the line shows as 1s.
  EXPECT_THAT(Err(), HasSubstr("address 2: no answer; found 0, 1s left\naddress 3: answers; found 1"));
}

TEST_F(SearchTest, NothingFoundIsExitOne) {
  // Quiet hides the progress lines, and finding nothing gives no table lines, so both streams stay
  // empty and only the exit code tells the failure.
  context.quiet = true;
  EXPECT_EQ(RunSearch(context, {0, 9, Format::kTable}), kExitSomeFailed);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
}

// Two meters at 5 answer at once: not found, but said, quiet or not.
TEST_F(SearchTest, AnAddressWhoseAnswersCollideIsNamedAsShared) {
  AddMeter(3);
  AddMeter(5, kDn50);
  // Changing one data byte makes the two answers at 5 differ, so they collide on the line; the
  // search still succeeds through meter 3 and names 5 on err although quiet is set.
  AddMeter(5, With(kDn50, 1, 0x10));  // another flow
  context.quiet = true;
  EXPECT_EQ(RunSearch(context, {2, 6, Format::kTable}), kExitOk);
  EXPECT_EQ(Out(), "3\n");
  EXPECT_EQ(Err(),
            "address 5: answers garbled with the address and function intact: two meters may share it; "
            "connect them one at a time and give each an address of its own (flowbus set-address)\n");
}

TEST_F(SearchTest, APortThatDoesNotOpenIsExitThreeWithTheReasonAndNothingSent) {
  // The refused open is reported with the openFailure text after a "flowbus: " prefix, and no byte
  // is sent and no sleep happens afterwards.
  bus.SetOpenRefused(true);
  EXPECT_EQ(RunSearch(context, {0, 255, Format::kTable}), kExitPortFailed);
  EXPECT_EQ(Err(), "flowbus: COM1 (/dev/ttyUSB0) did not open: no such device.\n");
  EXPECT_TRUE(bus.SentToBus().empty());
  EXPECT_TRUE(sleeper.Sleeps().empty());
}

TEST_F(SearchTest, AStopEndsAfterTheExchangeUnderWayWithRtsOffAndThePortClosed) {
  AddMeter(1);
  sleeper.Clock();
  // The stop arrives while the third probe runs.
  int exchanges = 0;
  // The stop check is counted per call: the first three calls return 0 and every later one returns
  // signal 2, so the probes of addresses 0, 1 and 2 complete and the run exits with 128 plus 2.
  context.stopSignal = [&] { return ++exchanges > 3 ? 2 : 0; };
  EXPECT_EQ(RunSearch(context, {0, 255, Format::kTable}), 130);
  // Each request frame is eight bytes, so three whole frames and no partial one went out.
  EXPECT_EQ(bus.SentToBus().size(), 3u * 8);  // whole frames only
  EXPECT_FALSE(bus.Open());
  EXPECT_FALSE(bus.RtsOnLine());
  // Closing is the last call made on the link.
  EXPECT_EQ(bus.Calls().back().what, "close");
  // The meter at 1 was found by the second probe, before the stop, and is still printed.
  EXPECT_EQ(Out(), "1\n");
}

class ReadTest : public BusTest {};

struct FormatCase {
  Format format;
  std::string expected;
};

// Parameterized so that one body checks the same five meters once per output format.
class ReadFormatTest : public BusTest, public ::testing::WithParamInterface<FormatCase> {};

// Meters 1 (DN 50, all well), 2 (error), 3 (deposits), 4 (no DN) and 9 (silent).
TEST_P(ReadFormatTest, EachFormatForMetersWithErrorDepositsNoDnAndNoAnswer) {
  AddFixedMeters();
  // The silent meter 9 makes the run exit with kExitSomeFailed. Times come from the virtual clock:
  // a read of an answering meter takes 8840 ms, so meters 1 to 4 end at 8.84, 17.68, 26.52 and
  // 35.36 s, and meter 9's three attempts end at 61.88 s, printed as 00:01:01.
  EXPECT_EQ(RunRead(context, {{1, 2, 3, 4, 9}, GetParam().format, false}), kExitSomeFailed);
  EXPECT_EQ(Out(), GetParam().expected);
}

// In the table, meter 2's error blanks its flow and meter 4 without DN shows raw counts marked
// with an asterisk; the CSV and JSON forms leave those values empty or null but keep the counts.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadFormatTest,
    ::testing::Values(
        FormatCase{Format::kTable,
                   "ADDR    DN  STATE                FLOW m³/h            VOLUME m³       HOURS\n"
                   "   1    50  OK                     5.62430          12345.67890      1234.5\n"
                   "   2    50  ERROR                                   12345.67890      1234.5\n"
                   "   3    50  OK,отложения!          5.62430          12345.67890      1234.5\n"
                   "   4     -  OK                232.00000  *   123456789.00000  *      1234.5\n"
                   "   9        Нет связи: no answer at all\n"},
        FormatCase{
            Format::kCsv,
            "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count,reason\n"
            "2026-12-11T00:00:08Z,1,ok,OK,50,5.6243,12345.6789,1234.5,1000,123456789,\n"
            "2026-12-11T00:00:17Z,2,error,ERROR,50,,12345.6789,1234.5,,123456789,\n"
            "2026-12-11T00:00:26Z,3,deposits,\"OK,отложения!\",50,5.6243,12345.6789,1234.5,1000,123456789,\n"
            "2026-12-11T00:00:35Z,4,ok,OK,,,,1234.5,232,123456789,\n"
            "2026-12-11T00:01:01Z,9,no_answer,Нет связи,,,,,,,silence\n"},
        FormatCase{
            Format::kJson,
            R"({"time":"2026-12-11T00:00:08Z","address":1,"state":"ok","state_text":"OK","dn":50,"flow_m3h":5.6243,"volume_m3":12345.6789,"hours":1234.5,"flow_count":1000,"volume_count":123456789,"reason":null})"
            "\n"
            R"({"time":"2026-12-11T00:00:17Z","address":2,"state":"error","state_text":"ERROR","dn":50,"flow_m3h":null,"volume_m3":12345.6789,"hours":1234.5,"flow_count":null,"volume_count":123456789,"reason":null})"
            "\n"
            R"({"time":"2026-12-11T00:00:26Z","address":3,"state":"deposits","state_text":"OK,отложения!","dn":50,"flow_m3h":5.6243,"volume_m3":12345.6789,"hours":1234.5,"flow_count":1000,"volume_count":123456789,"reason":null})"
            "\n"
            R"({"time":"2026-12-11T00:00:35Z","address":4,"state":"ok","state_text":"OK","dn":null,"flow_m3h":null,"volume_m3":null,"hours":1234.5,"flow_count":232,"volume_count":123456789,"reason":null})"
            "\n"
            R"({"time":"2026-12-11T00:01:01Z","address":9,"state":"no_answer","state_text":"Нет связи","dn":null,"flow_m3h":null,"volume_m3":null,"hours":null,"flow_count":null,"volume_count":null,"reason":"silence"})"
            "\n"}));

// Why each meter was missed, in every format: silent, echoing, answering from
// another address.
TEST_F(ReadTest, EachMissedReadingSaysWhy) {
  // Meter 1 is never added, so its reason is silence; the echo fault sends the request back, and
  // wrongAddress answers from another address.
  AddMeter(2, kDn50, meter::Faults{.echo = true});
  AddMeter(3, kDn50, meter::Faults{.wrongAddress = true});
  EXPECT_EQ(RunRead(context, {{1, 2, 3}, Format::kCsv, false}), kExitSomeFailed);
  EXPECT_THAT(Out(), HasSubstr(",volume_count,reason\n"));
  EXPECT_THAT(Out(), HasSubstr(",1,no_answer,Нет связи,,,,,,,silence\n"));
  EXPECT_THAT(Out(), HasSubstr(",2,no_answer,Нет связи,,,,,,,echo\n"));
  EXPECT_THAT(Out(), HasSubstr(",3,no_answer,Нет связи,,,,,,,wrong_address\n"));
  // Output is cleared between formats so each HasSubstr looks only at the latest run.
  out.str("");
  EXPECT_EQ(RunRead(context, {{1, 2, 3}, Format::kJson, false}), kExitSomeFailed);
  EXPECT_THAT(Out(), HasSubstr(R"("address":1,"state":"no_answer")"));
  EXPECT_THAT(Out(), HasSubstr(R"("volume_count":null,"reason":"silence"})"));
  EXPECT_THAT(Out(), HasSubstr(R"("volume_count":null,"reason":"echo"})"));
  EXPECT_THAT(Out(), HasSubstr(R"("volume_count":null,"reason":"wrong_address"})"));
  out.str("");
  // The table form turns each reason into a sentence after the shared label.
  EXPECT_EQ(RunRead(context, {{2, 3}, Format::kTable, false}), kExitSomeFailed);
  EXPECT_THAT(Out(), HasSubstr("   2        Нет связи: the request came back (echo)\n"));
  EXPECT_THAT(Out(), HasSubstr("   3        Нет связи: an answer from another address\n"));
}

// A meter late once on its last register is read right at the retry, never
// from the late frame (which would say ERROR for this healthy meter).
TEST_F(ReadTest, AnAnswerLateOnceIsNeverReadAsTheNextRegister) {
  // With auto direction the receiver stays on after each request, so a late frame does reach the
  // PC and could be taken for the next register's answer.
  bus.SetAutoDirection(true);
  // Register 11 is the last of the seven registers polled, so the late answer falls on the final
  // exchange of the first attempt, and the run must still end in kExitOk with the ordinary values.
  AddMeter(1, kDn50, meter::Faults{.lateOnceOn = 11});
  EXPECT_EQ(RunRead(context, {{1}, Format::kCsv, false}), kExitOk);
  EXPECT_THAT(Out(), HasSubstr(",1,ok,OK,50,5.6243,12345.6789,1234.5,1000,123456789,\n"));
}

// Answers 700 ms after every request: in time only for register 0's longer
// wait, so each attempt misses, and the late frames are never read as values.
// A converter keyed by RTS has its receiver off when they come (the next
// request's RTS is up): the PC hears nothing. One that turns by itself hears them.
TEST_F(ReadTest, AMeterLateEveryTimeIsAMissNeverAValue) {
  // Each pass starts from an empty bus and empty output, and pairs a converter mode with the
  // reason it should leave in the CSV row.
  for (const auto& [autoDirection, reason] : {std::pair{false, "silence"}, std::pair{true, "late"}}) {
    SCOPED_TRACE(reason);
    bus.ClearMeters();
    bus.SetAutoDirection(autoDirection);
    out.str("");
    AddMeter(1, kDn50, meter::Faults{.lateBy = std::chrono::milliseconds(700)});
    EXPECT_EQ(RunRead(context, {{1}, Format::kCsv, false}), kExitSomeFailed);
    EXPECT_THAT(Out(), HasSubstr(std::string(",1,no_answer,Нет связи,,,,,,,") + reason + "\n"));
  }
}

TEST_F(ReadTest, RawAddsTheThirteenBytes) {
  AddMeter(1);
  // Address 7 has no meter, so the run fails overall; raw output adds the thirteen data bytes in
  // hex after the reason column, and an empty field for a missed meter.
  EXPECT_EQ(RunRead(context, {{1, 7}, Format::kCsv, true}), kExitSomeFailed);
  EXPECT_THAT(Out(), HasSubstr(",1234.5,1000,123456789,,00E80339300015CD5B07003207\n"));
  EXPECT_THAT(Out(), HasSubstr(",no_answer,Нет связи,,,,,,,silence,\n"));
}

TEST_F(ReadTest, TableUsesTheDecimalSeparatorGiven) {
  AddMeter(1);
  // Only the separator changes; the column widths stay as in the default table.
  context.decimalPoint = ",";
  EXPECT_EQ(RunRead(context, {{1}, Format::kTable, false}), kExitOk);
  EXPECT_THAT(Out(), HasSubstr("5,62430          12345,67890      1234,5"));
}

TEST_F(ReadTest, PollsWithSevenRegistersAndThreeAttemptsForASilentMeter) {
  AddMeter(1);
  EXPECT_EQ(RunRead(context, {{1}, Format::kCsv, false}), kExitOk);
  std::vector<std::uint8_t> expected;
  // An answering meter is asked registers 0, 1, 3, 5, 7, 9 and 11, each with value 0, once each
  // and in this order.
  for (int reg : {0, 1, 3, 5, 7, 9, 11}) {
    const auto frame = Bytes(busproto::BuildRequest(1, reg, 0));
    expected.insert(expected.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(bus.SentToBus(), expected);
  // One attempt sleeps 8840 ms; after ClearMeters the silent meter takes three full attempts,
  // 26520 ms, so a silent attempt waits as long as an answered one.
  EXPECT_EQ(sleeper.TotalMs(), 8840u);

  bus.ClearMeters();
  sleeper.ClearSleeps();
  EXPECT_EQ(RunRead(context, {{1}, Format::kCsv, false}), kExitSomeFailed);
  EXPECT_EQ(sleeper.TotalMs(), 3u * 8840);
}

TEST_F(ReadTest, AMeterThatFailsItsFirstAttemptIsReadAtTheSecond) {
  meter::Faults faults;
  // failFirst 1 spoils one attempt, so the second completes and the sleeps total two attempts.
  faults.failFirst = 1;
  AddMeter(1, kDn50, faults);
  EXPECT_EQ(RunRead(context, {{1}, Format::kCsv, false}), kExitOk);
  EXPECT_EQ(sleeper.TotalMs(), 2u * 8840);
  EXPECT_THAT(Out(), HasSubstr(",1,ok,OK,50,5.6243,"));
}

class SetAddressTest : public BusTest {};

TEST_F(SetAddressTest, ChangesProbesTheNewAddressAndReportsSuccess) {
  AddMeter(1);
  // The third argument true goes ahead without a question (the runs with false below ask); the
  // command probes 5, sends register 13 with the new address to the old one, then probes 5 again
  // to confirm.
  EXPECT_EQ(RunSetAddress(context, {1, 5, true, Format::kTable}), kExitOk);
  EXPECT_EQ(bus.SentToBus(), Concat({busproto::BuildRequest(5, 1, 0), busproto::BuildRequest(1, 13, 5),
                                     busproto::BuildRequest(5, 1, 0)}));
  // Pins the exact bytes of the change request, so a change in frame building shows up here as
  // well as in the sent sequence.
  EXPECT_THAT(Bytes(busproto::BuildRequest(1, 13, 5)),
              ElementsAre(0x01, 0x03, 0x00, 0x0D, 0x05, 0x01, 0xE6, 0x69));
  // The simulated meter itself now answers at 5, and the port is closed at the end.
  EXPECT_EQ(Out(), "The meter at 1 now answers at 5.\n");
  EXPECT_EQ(bus.Meters().front().Address(), 5);
  EXPECT_FALSE(bus.Open());
}

TEST_F(SetAddressTest, RefusesAnOccupiedAddressAfterProbingIt) {
  AddMeter(1);
  AddMeter(5);
  EXPECT_EQ(RunSetAddress(context, {1, 5, true, Format::kTable}), kExitSomeFailed);
  // Because 5 answers, the command stops before the change request and the meter keeps address 1.
  EXPECT_EQ(bus.SentToBus(), Bytes(busproto::BuildRequest(5, 1, 0)));  // the probe only
  EXPECT_THAT(Err(), HasSubstr("address 5 is taken"));
  EXPECT_EQ(bus.Meters().front().Address(), 1);
}

TEST_F(SetAddressTest, AnAnsweredChangeThatTheMeterDoesNotConfirmIsAFailure) {
  meter::Faults faults;
  faults.wrongAddress = true;  // every answer, also the one at the new address, comes from another address
  AddMeter(1, kDn50, faults);
  EXPECT_EQ(RunSetAddress(context, {1, 5, true, Format::kJson}), kExitSomeFailed);
  // The JSON line is still printed, with confirmed false, so a failed change shows in the output
  // as well as on err.
  EXPECT_EQ(Out(), "{\"current\":1,\"new\":5,\"confirmed\":false}\n");
  EXPECT_THAT(Err(), HasSubstr("not confirmed: nothing answers at 5 although the request was answered"));
}

TEST_F(SetAddressTest, ASilentMeterIsAFailure) {
  // With no meter at all, the probe of 5 is silent and the change request itself gets no valid
  // answer.
  EXPECT_EQ(RunSetAddress(context, {1, 5, true, Format::kTable}), kExitSomeFailed);
  EXPECT_THAT(Err(), HasSubstr("the request had no valid answer"));
}

TEST_F(SetAddressTest, AsksOnATerminalAndSendsNothingWithoutYes) {
  AddMeter(1);
  // With stdin a terminal and no yes flag, the reply comes from readLine; the answer n leaves the
  // meter alone after the probe.
  context.inIsTerminal = true;
  context.readLine = [] { return std::optional<std::string>("n"); };
  EXPECT_EQ(RunSetAddress(context, {1, 5, false, Format::kTable}), kExitSomeFailed);
  EXPECT_EQ(bus.SentToBus(), Bytes(busproto::BuildRequest(5, 1, 0)));
  // The question and the refusal both go to err, the refusal right after the prompt.
  EXPECT_THAT(Err(), HasSubstr("Give the meter at 1 the address 5? [y/N] flowbus: not changed"));

  // The meter is still at 1 since nothing was changed, so the same request can run again with y.
  bus.ClearCalls();
  context.readLine = [] { return std::optional<std::string>("y"); };
  EXPECT_EQ(RunSetAddress(context, {1, 5, false, Format::kTable}), kExitOk);
}

// A stop that comes while the change is under way: the change is confirmed
// with one probe and the outcome shown before the stop takes effect.
TEST_F(SetAddressTest, AStopDuringTheChangeStillConfirmsItThenEndsByTheSignal) {
  AddMeter(1);
  struct Case {
    std::uint8_t current, next;
    std::string printed;
  };
  // The first case leaves the meter at 5, which the second case's addresses 7 and 9 never touch.
  for (const Case& c : {Case{1, 5, "current,new,confirmed\n1,5,true\n"},      // the meter takes it
                        Case{7, 9, "current,new,confirmed\n7,9,false\n"}}) {  // nothing at 7
    // SentToBus keeps growing across the two cases, so only the bytes sent in this case are
    // compared.
    const std::size_t before = bus.SentToBus().size();
    out.str("");
    err.str("");
    int asked = 0;
    // asked starts at zero in each case; from the third check on it returns 15, and the run ends
    // with 128 plus 15 only after the confirming probe and the printed row.
    context.stopSignal = [&] { return ++asked >= 3 ? 15 : 0; };  // from the check after the change on
    EXPECT_EQ(RunSetAddress(context, {c.current, c.next, true, Format::kCsv}), 143);
    const auto sent = bus.SentToBus();
    EXPECT_EQ(decltype(sent)(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
              Concat({busproto::BuildRequest(c.next, 1, 0), busproto::BuildRequest(c.current, 13, c.next),
                      busproto::BuildRequest(c.next, 1, 0)}));
    EXPECT_EQ(Out(), c.printed);
    EXPECT_THAT(Err(), HasSubstr("flowbus: stopped"));
    EXPECT_FALSE(bus.Open());
  }
}

TEST_F(SetAddressTest, CtrlCAtTheQuestionSendsNothingAndEndsWith130) {
  AddMeter(1);
  context.inIsTerminal = true;
  // Raising signal 2 inside readLine and returning no line stands for Ctrl-C at the prompt; only
  // the probe had been sent, and the run ends with 130.
  context.readLine = [this] {
    stopSignal = 2;
    return std::optional<std::string>();
  };
  EXPECT_EQ(RunSetAddress(context, {1, 5, false, Format::kTable}), 130);
  EXPECT_EQ(bus.SentToBus(), Bytes(busproto::BuildRequest(5, 1, 0)));  // the probe only
  EXPECT_FALSE(bus.Open());
}

TEST_F(SetAddressTest, TheSameAddressIsAUsageErrorWithNothingSent) {
  AddMeter(1);
  // Equal old and new addresses are refused before the link is used at all: not even an open
  // appears in the call log.
  EXPECT_EQ(RunSetAddress(context, {1, 1, true, Format::kTable}), kExitUsage);
  EXPECT_TRUE(bus.Calls().empty());
}

}  // namespace
}  // namespace flowbus::testing

namespace flowbus::testing {
namespace {

using ::testing::HasSubstr;

// Which meter and which attempt a read is on: one line rewritten on a
// terminal, plain lines in a log, nothing with --quiet.
TEST_F(BusTest, ReadShowsTheMeterAndTheAttemptItIsOn) {
  AddMeter(1);
  struct Case {
    bool terminal, quiet;
    std::string shown;
  };
  // On a terminal each status starts with a carriage return and ends with ESC [K, erasing the rest
  // of the line, and a bare erase clears it after each meter; a log gets one plain line per
  // outcome; quiet silences both.
  const Case cases[] = {
      {true, false,
       "\rmeter 1 (1 of 2): attempt 1 of 3 \x1b[K\r\x1b[K\rmeter 9 (2 of 2): attempt 1 of 3 \x1b[K"
       "\rmeter 9 (2 of 2): attempt 2 of 3 \x1b[K\rmeter 9 (2 of 2): attempt 3 of 3 \x1b[K\r\x1b[K"},
      {false, false,
       "meter 1: answered at attempt 1\nmeter 9: attempt 1 of 3 unanswered\nmeter 9: attempt 2 of 3 "
       "unanswered\nmeter 9: attempt 3 of 3 unanswered\n"},
      {true, true, ""},
      {false, true, ""},
  };
  for (const Case& c : cases) {
    err.str("");
    // err is emptied and both flags are set per case, over the same two meters each time.
    context.errIsTerminal = c.terminal;
    context.quiet = c.quiet;
    EXPECT_EQ(RunRead(context, {{1, 9}, Format::kCsv, false}), kExitSomeFailed);
    EXPECT_EQ(Err(), c.shown) << c.terminal << c.quiet;
  }
}

}  // namespace
}  // namespace flowbus::testing
