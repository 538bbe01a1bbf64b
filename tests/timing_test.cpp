// What the operator sees when: frames, keys and tones on the scripted host's virtual clock.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell.h"
#include "console/console.h"
#include "console/sound.h"
#include "tests/test_support.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

class TimingTest : public HostTest {
 protected:
  void Start(const std::string& sound) {
    for (const host::Key& key : StartKeys(sound)) machine->AddKey(0, key);
    machine->RecordFrames();
  }
  // The first frame (urgent ones only when `urgent`) for which `shows` holds.
  const host::Frame* FirstFrame(const std::function<bool(const host::Frame&)>& shows,
                                bool urgent) const {
    for (const host::Frame* frame : machine->Frames()) {
      if ((!urgent || frame->urgent) && shows(*frame)) return frame;
    }
    return nullptr;
  }
};

// A message and its buzz: the message must be on a frame the terminal surely draws before
// the first tone of the buzz starts.
TEST_F(TimingTest, MessagesAreOnTheScreenBeforeTheirBuzz) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, host::Key>> keys;
    const char* message;
  };
  const Case cases[] = {
      {"UNDO before a load", {{1.0, "u"}}, "NO FILE LOADED YET!"},
      {"a missing file", {{1.0, "l"}, {2.0, "x"}, {3.0, "\r"}}, "INVALID FILE NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    Start("Y");
    for (const auto& [at, key] : c.keys) machine->AddKey(at, key);
    machine->AddKey(10.0, "e");
    EXPECT_EQ(RunProgram(), 0);
    const std::size_t first = FirstErrorSweep(machine->Tones());
    ASSERT_LT(first, machine->Tones().size());
    const double buzz_s = machine->Tones()[first].start_s;
    const std::string message = c.message;
    const host::Frame* shown = FirstFrame(
        [&](const host::Frame& f) {
          return host::ScriptedHost::FrameText(f, 1, 1, static_cast<int>(message.size())) ==
                 message;
        },
        true);
    ASSERT_NE(shown, nullptr);
    EXPECT_LE(shown->at_s, buzz_s);
  }
}

TEST_F(TimingTest, TheMenuAnswersAKeyAtOnceAndStepsEveryTenthOfASecond) {
  Start("N");
  const double key_s = 1.55;  // halfway through a marquee step
  machine->AddKey(key_s, kDown);
  machine->AddKey(3.0, "e");
  EXPECT_EQ(RunProgram(), 0);
  // The bar on WHO TO CHANGE: its name cells in the bar colours.
  const host::Frame* moved =
      FirstFrame([](const host::Frame& f) { return f.screen.At(10, 15).attr == 0x1B; }, false);
  ASSERT_NE(moved, nullptr);
  EXPECT_DOUBLE_EQ(moved->at_s, key_s);
  // While no key comes, each step of the help line lasts 0.1 s.
  std::vector<double> steps;
  std::string last;
  for (const host::Frame* f : machine->Frames()) {
    if (!f->urgent || f->at_s < 0.5 || f->at_s >= key_s) continue;
    const std::string help = host::ScriptedHost::FrameText(*f, 14, 13, 33);
    if (help != last) steps.push_back(f->at_s);
    last = help;
  }
  ASSERT_GE(steps.size(), 5u);
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_NEAR(steps[i] - steps[i - 1], 0.1, 1e-5);
}

// Every progress line of a CHANGE is presented as not urgent, a frame the host may drop when
// the terminal is behind (ResponseTest.ChangeGoesOnWhileTheTerminalReadsNothing shows the
// real terminal host doing so).
TEST_F(TimingTest, ChangeProgressFramesAreNotUrgent) {
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(1500, 4));
  Start("N");
  Keys({"l", "\r", "w", "*", "\r", "c", "e"});
  EXPECT_EQ(RunProgram(), 0);
  int progress_frames = 0;
  for (const host::Frame* f : machine->Frames()) {
    if (host::ScriptedHost::FrameText(*f, 20, 1, 16) != "Changed Record #") continue;
    ++progress_frames;
    EXPECT_FALSE(f->urgent) << "at " << host::ScriptedHost::FrameText(*f, 20);
  }
  EXPECT_GT(progress_frames, 1000);
  EXPECT_EQ(Text(20, 1, 8), "FINISHED");
}

// Every kind of wait first presents the screen as urgent, and the tone timeline holds.
TEST_F(TimingTest, EveryWaitPresentsFirst) {
  struct Case {
    const char* name;
    std::function<void()> wait;
  };
  console::SoundOn = 1;
  const std::int16_t falling = 0;
  const std::int16_t bell = 2;
  const Case cases[] = {
      {"a key", [] { console::WaitKey(); }},
      {"a deadline", [] { console::WaitFrom(console::Timer(), 0.3); }},
      {"a tone", [] { console::Tone(440, 1.0f); }},
      {"the end of earlier tones", [&] { console::SoundCue(falling); }},
      {"the bell", [&] { console::SoundCue(bell); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ScriptedHost& fresh = FreshMachine();
    fresh.RecordFrames();
    fresh.AddKey(0.5, "k");
    console::Tone(440, 9.1f);  // half a second that later tones and the bell must wait for
    console::Locate(3, 3);
    console::Write(c.name);
    const std::size_t frames_before = fresh.Frames().size();
    c.wait();
    const auto frames = fresh.Frames();
    ASSERT_GT(frames.size(), frames_before);
    const host::Frame& first = *frames[frames_before];
    EXPECT_TRUE(first.urgent);
    EXPECT_EQ(host::ScriptedHost::FrameText(first, 3, 3, 4), std::string(c.name).substr(0, 4));
    EXPECT_EQ(first.at_s, 0.0);  // before the wait, not after it
  }
  // The bell rang when the tones had ended; a tone started when the one before ended.
  ASSERT_EQ(machine->Bells().size(), 1u);
  EXPECT_NEAR(machine->Bells()[0], 0.5, 1e-6);
}

TEST_F(TimingTest, TonesStartWhenTheOnesBeforeEndAndKeysWaitMeanwhile) {
  console::SoundOn = 1;
  machine->AddKey(0.001, "k");
  const std::int16_t rising = 1;
  console::SoundCue(rising);
  const auto& tones = machine->Tones();
  ASSERT_EQ(tones.size(), 10u);
  EXPECT_EQ(tones[0].start_s, 0.0);
  for (std::size_t i = 1; i < tones.size(); ++i) {
    EXPECT_DOUBLE_EQ(tones[i].start_s, tones[i - 1].start_s + tones[i - 1].duration_s);
  }
  EXPECT_DOUBLE_EQ(machine->Now(), tones.back().start_s);  // returns while the last sounds
  EXPECT_EQ(console::InKey(), "k");  // the key typed during the sweep is still there
}

TEST_F(TimingTest, ClockStepsOfAHundredthAndMidnight) {
  const std::pair<double, double> cases[] = {
      {36000.123, 36000.12}, {36000.0, 36000.0}, {86399.999, 86399.99}, {0.004, 0.0}};
  for (const auto& [time_of_day, timer] : cases) {
    host::ScriptedHost at(drive.path(), time_of_day);
    console::AttachHost(at);
    EXPECT_DOUBLE_EQ(console::Timer(), timer) << time_of_day;
  }
  // A step that spans midnight still ends after 0.1 s.
  host::ScriptedHost late(drive.path(), 86399.95);
  console::AttachHost(late);
  EXPECT_TRUE(console::WaitFrom(console::Timer(), 0.1));
  EXPECT_NEAR(late.Now(), 0.1, 0.011);
  EXPECT_LT(console::Timer(), 1.0);
  // A key ends a wait early only when asked to, and stays waiting.
  late.AddKey(late.Now() + 0.03, "q");
  EXPECT_FALSE(console::WaitFrom(console::Timer(), 0.1, true));
  EXPECT_TRUE(console::WaitFrom(console::Timer(), 0.1, false));
  EXPECT_EQ(console::InKey(), "q");
}

}  // namespace
}  // namespace zuntest
