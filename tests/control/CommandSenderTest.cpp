/*
 * Checks the text side of FX commands (word, letter, state read from a record line, what counts as
 * confirmation), then drives a CommandSender through simulated seconds of the MATE's line. The
 * fixture replaces the clock and the port: the writer callback stores what is sent, and Keep()
 * collects the results. A command passes from Submit to a write when a second's first bytes
 * arrive, and ends when a later record shows the wanted state, the time runs out or it is
 * cancelled. Records must be seen before Submit, because an FX not yet heard from is refused.
 */
#include "Fakes.h"
#include "control/FxCommand.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrano::control {
namespace {

// FX 1 inverting on the grid (mode 02, AC use, aux off), and the same FX in
// the states the commands ask for.
constexpr const char* kOn = "1,00,00,00,120,120,00,02,000,02,254,008,000,";
// Against kOn, the operating mode (field 7, counting the address as 0) goes from 02 to 00, which
// is what confirms Off.
constexpr const char* kOff = "1,00,00,00,120,000,00,00,000,02,254,008,000,";
constexpr const char* kSearch = "1,00,00,00,120,000,00,01,000,02,254,008,000,";
constexpr const char* kDropped = "1,00,00,00,120,120,00,02,000,01,254,008,000,";
// Only the misc field differs from kOn: 136 is 128 + 8, so the 128 bit carries the aux state.
constexpr const char* kAux = "1,00,00,00,120,120,00,02,000,02,254,136,000,";
constexpr const char* kMx = "A,00,08,06,034,031,00,05,000,02,262,000,000,";

TEST(FxCommandTest, WordsAndLetters) {
    const std::vector<std::pair<std::string, char>> table = {
        {"on", 'O'},   {"search", 'S'}, {"off", 'F'},     {"use", 'U'},
        {"drop", 'D'}, {"aux-on", 'Z'}, {"aux-off", 'X'},
    };
    for (const auto& [word, letter] : table) {
        const auto c = ParseFxCommand(word);
        ASSERT_TRUE(c) << word;
        EXPECT_EQ(FxCommandLetter(*c), letter) << word;
        EXPECT_EQ(FxCommandWord(*c), word);
    }
    // Matching is exact: capitals, a trailing blank, a prefix or the command's letter in place of
    // its word give no command.
    for (const char* bad : {"", "ON", "o", "aux", "on ", "O"})
        EXPECT_FALSE(ParseFxCommand(bad)) << bad;
}

TEST(FxCommandTest, StateOfRealLines) {
    // Sell Enabled, AC use, misc 152 with the aux bit; checksum on the end.
    const auto s = FxStateOfLine("1,20,00,00,125,124,16,09,000,02,540,152,032,058");
    // With the address as field 0, field 7 (09) is the operating mode, field 9 (02) the AC mode
    // and field 11 the misc value. 152 is 128 + 16 + 8, so the aux bit is set.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->operatingMode, 9);
    EXPECT_EQ(s->acMode, 2);
    EXPECT_TRUE(s->aux);
    const auto off = FxStateOfLine("0,00,00,00,119,000,00,00,000,01,254,008,000,031");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->operatingMode, 0);
    EXPECT_EQ(off->acMode, 1);
    EXPECT_FALSE(off->aux); // misc 8: a reserved bit, not the aux
    EXPECT_FALSE(FxStateOfLine(kMx));
    // The line ends before the mode fields, and the next one has a non-digit in the operating
    // mode; both must give no state rather than a partial one.
    EXPECT_FALSE(FxStateOfLine("1,00,00,00,120"));
    EXPECT_FALSE(FxStateOfLine("1,00,00,00,120,120,00,0x,000,02,254,008,000,"));
}

TEST(FxCommandTest, WhatConfirmsEachCommand) {
    struct Case {
        FxCommand c;
        FxControlState s;
        bool shows;
    };
    // Each state is {operating mode, AC mode, aux}. On accepts several running modes (2, 3, 10)
    // but not search (1) or 90, while Drop is shown by AC mode 0 as well as 1: only 2 means the AC
    // is still in use.
    const std::vector<Case> cases = {
        {FxCommand::On, {2, 2, false}, true},     {FxCommand::On, {3, 2, false}, true},
        {FxCommand::On, {10, 2, false}, true},    {FxCommand::On, {0, 2, false}, false},
        {FxCommand::On, {1, 2, false}, false},    {FxCommand::On, {90, 2, false}, false},
        {FxCommand::Search, {1, 0, false}, true}, {FxCommand::Search, {2, 0, false}, false},
        {FxCommand::Off, {0, 0, false}, true},    {FxCommand::Off, {4, 0, false}, false},
        {FxCommand::Use, {2, 2, false}, true},    {FxCommand::Use, {2, 1, false}, false},
        {FxCommand::Drop, {2, 1, false}, true},   {FxCommand::Drop, {2, 0, false}, true},
        {FxCommand::Drop, {2, 2, false}, false},  {FxCommand::AuxOn, {2, 2, true}, true},
        {FxCommand::AuxOn, {2, 2, false}, false}, {FxCommand::AuxOff, {2, 2, false}, true},
        {FxCommand::AuxOff, {2, 2, true}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ShowsCommand(k.c, k.s), k.shows)
            << FxCommandWord(k.c) << " mode " << k.s.operatingMode << " ac " << k.s.acMode;
}

// The MATE's line as the sender sees it: a second's records arrive as one
// chunk after a pause; the test sets what FX 1 reports.
class SenderTest : public ::testing::Test {
  protected:
    SenderTest()
        : sender(clock, [this](const std::string& b) {
              written.push_back(b);
              return true;
          }) {}

    // One second of the MATE: its first chunk, then its records.
    void Second(const std::vector<std::string>& records, std::size_t firstChunk = 49) {
        // The order matters: the chunk is announced before its records, so a write happens first
        // and the records that follow belong to the same second as the write.
        clock.Advance(1000);
        sender.BytesArrived(firstChunk);
        for (const std::string& r : records)
            sender.RecordSeen(r);
        sender.Tick();
    }
    CommandSender::Done Keep() {
        return [this](const CommandResult& r) { results.push_back(r); };
    }

    fakes::FakeClock clock;
    std::vector<std::string> written;
    std::vector<CommandResult> results;
    // Declared last, so it is built after the clock and vectors it works with and destroyed before
    // them.
    CommandSender sender;
};

TEST_F(SenderTest, RefusesWhatItCannotSend) {
    Second({kOn, kMx});
    sender.Submit('A', FxCommand::Off, Keep()); // an MX
    sender.Submit('2', FxCommand::Off, Keep()); // an FX address never seen
    sender.Submit('?', FxCommand::Off, Keep());
    ASSERT_EQ(results.size(), 3U);
    for (const CommandResult& r : results)
        EXPECT_EQ(r.outcome, CommandOutcome::NotSent) << r.text;
    EXPECT_EQ(results[0].text, "'A' is not the address of an FX");
    EXPECT_EQ(results[1].text, "no record from FX 2 yet");
    // A further second with an open window shows that the refused commands were not queued.
    Second({kOn});
    EXPECT_TRUE(written.empty());
}

TEST_F(SenderTest, WritesOnceInTheWindowAndConfirmsFromLaterRecords) {
    Second({kOn});
    sender.Submit('1', FxCommand::Off, Keep());
    // Bytes within the second open no window.
    clock.Advance(100);
    sender.BytesArrived(49);
    EXPECT_TRUE(written.empty());
    // The next second: written as its first bytes come; the record of that
    // same second was on its way already and confirms nothing.
    Second({kOff});
    ASSERT_EQ(written, std::vector<std::string>{"FF"});
    EXPECT_TRUE(results.empty());
    // Still in that second: nothing more.
    clock.Advance(50);
    sender.BytesArrived(49);
    // A full second after the write, the chunk comes first and could trigger a repeat, but none is
    // sent; then the record confirms the command.
    Second({kOff});
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::Confirmed);
    EXPECT_EQ(written.size(), 1U);
    Second({kOff});
    EXPECT_EQ(written.size(), 1U);
}

TEST_F(SenderTest, LateFirstChunkLetsTheSecondGo) {
    Second({kOn});
    sender.Submit('1', FxCommand::Search, Keep());
    // One byte over the limit is too late to write in that second, and the command stays queued.
    // Exactly kLateBytes still counts as in time.
    Second({kOn}, CommandSender::kLateBytes + 1);
    EXPECT_TRUE(written.empty());
    Second({kOn}, CommandSender::kLateBytes);
    EXPECT_EQ(written, std::vector<std::string>{"SS"});
    Second({kSearch});
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::Confirmed);
}

TEST_F(SenderTest, TriesAFewTimesThenGivesUpAtTenSeconds) {
    Second({kOn});
    sender.Submit('1', FxCommand::Drop, Keep());
    // Twenty seconds is only a guard against looping forever; the result is expected well before
    // that.
    for (int i = 0; i < 20 && results.empty(); ++i)
        Second({kOn});
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::NotConfirmed);
    EXPECT_EQ(results[0].text, "not confirmed within 10 s");
    // The parentheses matter: this is kTries copies of "DD", so the writes stop at that count
    // although the wait goes on.
    EXPECT_EQ(written, std::vector<std::string>(CommandSender::kTries, "DD"));
    // Ten seconds after the first write, not later.
    Second({kDropped});
    EXPECT_EQ(results.size(), 1U);
}

TEST_F(SenderTest, OneCommandAtATime) {
    Second({kOn});
    sender.Submit('1', FxCommand::AuxOn, Keep());
    sender.Submit('1', FxCommand::AuxOff, Keep());
    Second({kOn});
    Second({kOn});
    // The second waits while the first is watched.
    EXPECT_EQ(written, std::vector<std::string>{"ZZ"});
    // The aux bit confirms AuxOn. AuxOff can then go out with the next second's first bytes, and
    // kOn, whose misc 008 lacks the bit, confirms it.
    Second({kAux});
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::Confirmed);
    Second({kAux});
    EXPECT_EQ(written, (std::vector<std::string>{"ZZ", "XX"}));
    Second({kOn});
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[1].outcome, CommandOutcome::Confirmed);
}

TEST_F(SenderTest, QueueIsBounded) {
    Second({kOn});
    // No time passes between these calls, so nothing leaves the queue and the one command over the
    // limit is refused at once. The FX already being on does not answer any of them early.
    for (std::size_t i = 0; i < CommandSender::kQueueLimit + 1; ++i)
        sender.Submit('1', FxCommand::On, Keep());
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::NotSent);
    EXPECT_EQ(results[0].text, "too many commands waiting");
    EXPECT_EQ(sender.Queued(), CommandSender::kQueueLimit);
}

TEST_F(SenderTest, SilentLineNeverWritesAndSaysSo) {
    Second({kOn});
    sender.Submit('1', FxCommand::Off, Keep());
    // Ticks alone move time on without any bytes, so no window opens. The command still expires
    // within these 11 s, as NotSent because it was never written.
    for (int i = 0; i < 11; ++i) {
        clock.Advance(1000);
        sender.Tick();
    }
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::NotSent);
    EXPECT_TRUE(written.empty());
}

TEST_F(SenderTest, CancelAllAnswersEveryCommand) {
    Second({kOn});
    sender.Submit('1', FxCommand::Off, Keep());
    sender.Submit('1', FxCommand::On, Keep());
    Second({kOn}); // the first is written
    sender.CancelAll("the MATE line was closed");
    // The outcome depends on whether the command had been written: the first may have reached the
    // FX, so it is NotConfirmed, while the second never left the queue.
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].outcome, CommandOutcome::NotConfirmed);
    EXPECT_EQ(results[1].outcome, CommandOutcome::NotSent);
    // A new window after the cancel must not send the command that was waiting.
    Second({kOff});
    EXPECT_EQ(written.size(), 1U);
}

} // namespace
} // namespace kestrano::control
