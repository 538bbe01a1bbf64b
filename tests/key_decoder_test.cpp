// The terminal's key sequences decoded into keys.
#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuntest {
namespace {

// Feeds raw terminal bytes to host::KeyDecoder and compares the keys that come out, without a
// terminal or a real clock. Each call to Feed stands for one read, so a sequence cut across reads
// tests what the decoder holds between calls. Elapsed time is passed to Settle as a number, which
// decides whether an unfinished sequence is given up. Decode takes the decoder by reference, so
// state left by one call carries into the next; the table loops build a new decoder for each case.
std::vector<host::Key> Decode(host::KeyDecoder& decoder, std::initializer_list<std::string> reads,
                              bool then_time_out = false) {
  std::vector<host::Key> keys;
  for (const std::string& bytes : reads) decoder.Feed(bytes, keys);
  if (then_time_out) decoder.Settle(host::KeyDecoder::kDefaultEscDelay_ms, keys);
  return keys;
}

TEST(KeyDecoder, SequencesOfEachFamily) {
  using host::Scan;
  // Parameters after the first do not change the key: ESC [1;5A gives the same kUp as ESC [A, and
  // ESC [3;2~ the same kDel as ESC [3~. In ESC [[A the second bracket does not end the sequence,
  // so the A after it makes F1, not Up.
  const std::pair<std::string, Scan> cases[] = {
      {"\x1b[A", Scan::kUp},     {"\x1b[B", Scan::kDown},  {"\x1b[C", Scan::kRight},
      {"\x1b[D", Scan::kLeft},  // xterm, normal
      {"\x1bOA", Scan::kUp},     {"\x1bOB", Scan::kDown},  {"\x1bOC", Scan::kRight},
      {"\x1bOD", Scan::kLeft},  // application
      {"\x1b[1;5A", Scan::kUp},  {"\x1b[H", Scan::kHome},  {"\x1b[F", Scan::kEnd},
      {"\x1bOH", Scan::kHome},   {"\x1bOF", Scan::kEnd},   {"\x1b[1~", Scan::kHome},
      {"\x1b[4~", Scan::kEnd},   {"\x1b[7~", Scan::kHome}, {"\x1b[8~", Scan::kEnd},  // VT220, rxvt
      {"\x1b[2~", Scan::kIns},   {"\x1b[3~", Scan::kDel},  {"\x1b[5~", Scan::kPgUp},
      {"\x1b[6~", Scan::kPgDn},  {"\x1bOP", Scan::kF1},    {"\x1bOQ", Scan::kF2},
      {"\x1bOR", Scan::kF3},     {"\x1bOS", Scan::kF4},    {"\x1b[11~", Scan::kF1},
      {"\x1b[12~", Scan::kF2},   {"\x1b[15~", Scan::kF5},  {"\x1b[17~", Scan::kF6},
      {"\x1b[18~", Scan::kF7},   {"\x1b[19~", Scan::kF8},  {"\x1b[20~", Scan::kF9},
      {"\x1b[21~", Scan::kF10},  {"\x1b[[A", Scan::kF1},   {"\x1b[[E", Scan::kF5},
      {"\x1b[3;2~", Scan::kDel}, {"\x1b[2$", Scan::kIns},  // Linux, rxvt
  };
  for (const auto& [sequence, scan] : cases) {
    host::KeyDecoder decoder;
    // Comparing with a one-element vector also catches stray keys, such as a final byte that leaks
    // out as a letter. The message leaves out the ESC byte itself, so a failure prints readable
    // text.
    EXPECT_EQ(Decode(decoder, {sequence}), std::vector<host::Key>{host::Key::Extended(scan)})
        << "sequence ESC" << sequence.substr(1);
  }
}

TEST(KeyDecoder, PlainKeysSplitReadsEscAndUnknowns) {
  // With time_out false, bytes may rightly stay pending, as for the lone Esc that gives no key
  // yet.
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    bool time_out;
    std::vector<host::Key> keys;
  };
  const Case cases[] = {
      {"Enter as CR", {"\r"}, false, {"\r"}},
      {"Enter as LF", {"\n"}, false, {"\r"}},
      {"Backspace as DEL", {"\x7f"}, false, {"\b"}},
      {"Backspace as BS", {"\x08"}, false, {"\b"}},
      {"Tab", {"\t"}, false, {"\t"}},
      {"letters", {"aZ9 "}, false, {"a", "Z", "9", " "}},
      {"split arrow", {"\x1b", "[", "A"}, false, {host::Key::Extended(host::Scan::kUp)}},
      {"split F5", {"\x1b[1", "5~"}, false, {host::Key::Extended(host::Scan::kF5)}},
      {"lone Esc waits", {"\x1b"}, false, {}},
      {"lone Esc after the time-out", {"\x1b"}, true, {"\x1b"}},
      {"Esc Esc", {"\x1b\x1b"}, true, {"\x1b", "\x1b"}},
      {"unknown CSI dropped whole", {"\x1b[99~x"}, false, {"x"}},
      {"unknown CSI final dropped", {"\x1b[5zq"}, false, {"q"}},
      {"F12 is no DOS key", {"\x1b[24~"}, false, {}},
      {"Alt key dropped", {"\x1bxy"}, false, {"y"}},
      {"partial sequence dropped on time-out", {"\x1b[1;"}, true, {}},
      {"UTF-8 to code page 437", {"é"}, false, {"\x82"}},
      {"UTF-8 split", {"\xc3", "\xa9"}, false, {"\x82"}},
      {"UTF-8 without a CP437 byte ignored", {"€a"}, false, {"a"}},
      {"box drawing typed", {"║"}, false, {"\xba"}},
      {"keys after a sequence", {"\x1b[Bw"}, false, {host::Key::Extended(host::Scan::kDown), "w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::KeyDecoder decoder;
    std::vector<host::Key> keys;
    for (const std::string& bytes : c.reads) decoder.Feed(bytes, keys);
    // An idle time equal to the default delay is enough to settle: a lone Esc becomes a key, while
    // the partial ESC [1; vanishes without one.
    if (c.time_out) decoder.Settle(host::KeyDecoder::kDefaultEscDelay_ms, keys);
    EXPECT_EQ(keys, c.keys);
    if (c.time_out) {
      EXPECT_FALSE(decoder.Pending());
    }
  }
}

// What the terminal sends that is no key: replies to queries (strings up to BEL or ST) and
// pastes. Each step waits `idle_ms` without input (settling what is pending), then feeds
// `bytes`.
TEST(KeyDecoder, StringsAndPastesAreNoKeys) {
  using host::Key;
  struct Step {
    double idle_ms;
    std::string bytes;
  };
  struct Case {
    const char* name;
    bool utf8;
    std::vector<Step> steps;
    std::vector<Key> keys;
  };
  const Key up = Key::Extended(host::Scan::kUp);
  const std::string long_osc = "\x1b]52;c;" + std::string(100000, 'c') + "\x07";
  const Case cases[] = {
      {"OSC colour report, ST", true, {{0, "\x1b]11;rgb:0c0c/1e1e/2c2c\x1b\\e"}}, {"e"}},
      {"OSC, BEL",
       true,
       {{0,
         "\x1b]11;rgb:0c0c/1e1e/2c2c\x07"
         "e"}},
       {"e"}},
      {"DCS XTVERSION", true, {{0, "\x1bP>|xterm(390)\x1b\\u"}}, {"u"}},
      {"APC", true, {{0, "\x1b_Gi=31;OK\x1b\\c"}}, {"c"}},
      {"PM", true, {{0, "\x1b^change\x07w"}}, {"w"}},
      {"SOS", true, {{0, "\x1bXcue\x1b\\l"}}, {"l"}},
      {"split introducer", true, {{0, "\x1b"}, {10, "]0;cu"}, {10, "e\x07l"}}, {"l"}},
      {"split ST", true, {{0, "\x1b]0;ce\x1b"}, {10, "\\u"}}, {"u"}},
      {"ESC inside, no ST", true, {{0, "\x1b]0;\x1b[Ac\x07\x1b[A"}}, {up}},
      {"longer than any cap",
       true,
       {{0, long_osc.substr(0, 50000)}, {10, long_osc.substr(50000)}, {0, "e"}},
       {"e"}},
      {"unterminated, past the Esc delay", true, {{0, "\x1b]11;rgb:0"}, {60, "ce"}}, {}},
      {"unterminated, a second without input",
       true,
       {{0, "\x1b]11;rgb:0"}, {1000, "ce"}},
       {"c", "e"}},
      {"9Ch inside a UTF-8 character",
       true,
       {{0,
         "\x1bP\xc5\x9c"
         "c\x1b\\e"}},
       {"e"}},
      {"8-bit OSC and ST outside UTF-8",
       false,
       {{0,
         "\x9d"
         "11;rgb:0/0/0\x9c"
         "e"}},
       {"e"}},
      {"8-bit DCS outside UTF-8",
       false,
       {{0,
         "\x90>|vt\x9c"
         "u"}},
       {"u"}},
      {"8-bit CSI outside UTF-8",
       false,
       {{0,
         "\x9b"
         "A"}},
       {up}},
      {"paste end split 400 ms",
       true,
       {{0, "\x1b[200~ab\x1b[20"}, {400, "1~c"}},
       {Key::Pasted('a'), Key::Pasted('b'), Key::PasteEnd(), "c"}},
      {"paste end split after its Esc",
       true,
       {{0, "\x1b[200~a\x1b"}, {400, "[201~c"}},
       {Key::Pasted('a'), Key::PasteEnd(), "c"}},
      {"paste start split 400 ms",
       true,
       {{0, "\x1b[2"}, {400, "00~c\x1b[201~e"}},
       {Key::Pasted('c'), Key::PasteEnd(), "e"}},
      {"nested marks",
       true,
       {{0, "\x1b[200~a\x1b[200~c\x1b[201~e\x1b[201~u"}},
       {Key::Pasted('a'), Key::Pasted('c'), Key::Pasted('e'), Key::PasteEnd(), "u"}},
      {"no end, under a second",
       true,
       {{0, "\x1b[200~a"}, {999, "c"}},
       {Key::Pasted('a'), Key::Pasted('c')}},
      {"no end, a second without input",
       true,
       {{0, "\x1b[200~a"}, {1000, "c"}},
       {Key::Pasted('a'), Key::PasteEnd(), "c"}},
      {"cut inside its end mark",
       true,
       {{0, "\x1b[200~a\x1b[20"}, {1000, "c"}},
       {Key::Pasted('a'), Key::PasteEnd(), "c"}},
      {"a string inside a paste is text",
       true,
       {{0, "\x1b[200~\x1b]c\x07\x1b[201~"}},
       {Key::Pasted('\x1b'), Key::Pasted(']'), Key::Pasted('c'), Key::Pasted('\x07'),
        Key::PasteEnd()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::KeyDecoder decoder({}, host::KeyDecoder::kDefaultEscDelay_ms, c.utf8);
    std::vector<Key> keys;
    for (const Step& step : c.steps) {
      decoder.Settle(step.idle_ms, keys);
      decoder.Feed(step.bytes, keys);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

// A string or a paste waits a second for its end, a partial start mark as long.
TEST(KeyDecoder, StringsAndPastesWaitASecond) {
  for (const char* bytes : {"\x1b]11;", "\x1bP", "\x1b[200~", "\x1b[200~ab\x1b[2", "\x1b[20"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    host::KeyDecoder decoder;
    std::vector<host::Key> keys;
    decoder.Feed(bytes, keys);
    EXPECT_TRUE(decoder.Pending());
    EXPECT_DOUBLE_EQ(decoder.MsLeft(0), host::KeyDecoder::kStringWait_ms);
    EXPECT_DOUBLE_EQ(decoder.MsLeft(400), host::KeyDecoder::kStringWait_ms - 400);
    decoder.Settle(host::KeyDecoder::kStringWait_ms, keys);
    EXPECT_FALSE(decoder.Pending());
  }
}

TEST(KeyDecoder, TerminfoStringsAreAdded) {
  host::KeyDecoder decoder({{"\x1b[@", host::Key::Extended(host::Scan::kIns)},
                            {"\x1b[2~", host::Key::Extended(host::Scan::kDel)}});
  EXPECT_EQ(Decode(decoder, {"\x1b[@"}),
            std::vector<host::Key>{host::Key::Extended(host::Scan::kIns)});
  EXPECT_EQ(Decode(decoder, {"\x1b[2~"}),
            std::vector<host::Key>{host::Key::Extended(host::Scan::kDel)});
  // A VT52's F1 opens no string on a terminal whose entry says so.
  host::KeyDecoder vt52({{"\x1bP", host::Key::Extended(host::Scan::kF1)}});
  EXPECT_EQ(Decode(vt52, {"\x1bP", "c"}),
            (std::vector<host::Key>{host::Key::Extended(host::Scan::kF1), "c"}));
}

TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  struct Case {
    const char* escdelay;  // the variable's value; nullptr when unset
    double idle_ms;        // time since the last byte when the decoder is asked again
    bool settled;
  };
  // The delay is reached at equality: 49.9 ms of 50 still waits, 50 settles. Text that is not
  // wholly a number, or is negative, falls back to 50, so "25x" still waits at 26 ms.
  const Case cases[] = {
      {nullptr, 49.9, false}, {nullptr, 50, true}, {"", 49, false},    {"", 50, true},
      {"100", 99.5, false},   {"100", 100, true},  {"0", 0, true},     {"abc", 49, false},
      {"abc", 50, true},      {"-5", 49, false},   {"25x", 26, false}, {"10", 9.9, false},
      {"10", 10.1, true},
  };
  for (const Case& c : cases) {
    const int delay_ms = host::KeyDecoder::EscDelayFrom(c.escdelay);
    SCOPED_TRACE(testing::Message() << "ESCDELAY " << (c.escdelay ? c.escdelay : "unset")
                                    << " after " << c.idle_ms << " ms");
    host::KeyDecoder decoder({}, delay_ms);
    std::vector<host::Key> keys;
    decoder.Feed("\x1b", keys);
    EXPECT_DOUBLE_EQ(decoder.MsLeft(0), delay_ms);
    decoder.Settle(c.idle_ms, keys);
    EXPECT_EQ(keys, c.settled ? std::vector<host::Key>{"\x1b"} : std::vector<host::Key>{});
    EXPECT_EQ(decoder.Pending(), !c.settled);
    // The rest of a sequence that comes within the delay still makes one key.
    if (!c.settled) {
      // The early Settle must have kept the ESC byte, so "[A" completes it into a single Up with
      // no Esc key before it.
      decoder.Feed("[A", keys);
      EXPECT_EQ(keys, std::vector<host::Key>{host::Key::Extended(host::Scan::kUp)});
    }
  }
  EXPECT_EQ(host::KeyDecoder::EscDelayFrom("25x"), 50);
  // A negative result means nothing is pending, which keeps it apart from the 0 that a pending Esc
  // gives when the delay is 0.
  EXPECT_LT(host::KeyDecoder().MsLeft(0), 0);  // nothing pending
}

}  // namespace
}  // namespace zuntest
