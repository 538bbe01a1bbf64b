// Terminal input bytes to DOS keys.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace host {

// A decoder fed the bytes as they are read. It knows the common sequences of xterm, VT220,
// rxvt, the Linux console, screen and tmux in both cursor-key modes, plus any given in
// `extra` (sequence, key) such as the terminal's own from terminfo. A sequence split
// across reads is kept until it completes; an unknown sequence is dropped whole, and so are
// mouse reports (X10, SGR, urxvt) and focus reports. A sequence longer than
// kMaxSequenceBytes is cut there and its bytes up to its final byte are dropped as they
// come, so that one that never ends costs no more than its bytes. The terminal's strings
// (OSC, DCS, APC, PM and SOS: replies to queries) are dropped as they come up to their BEL
// or ST, so that none of their bytes is a key and one of any length is held nowhere; where
// a sequence of `extra` starts as one does (a VT52's F1 is ESC P), that key wins. Text
// between the bracketed-paste marks comes as pasted bytes (line ends as 13) and one paste
// end; start marks inside a paste are counted, so that only the paste's own end mark ends
// it. UTF-8 is turned into code page 437; a character with no such byte is dropped.
// Outside UTF-8 a byte from 80h to 9Fh is the 8-bit form of ESC and a byte (9Bh CSI, 9Ch
// ST); in UTF-8 such bytes are parts of characters.
class KeyDecoder {
 public:
  static constexpr int kDefaultEscDelay_ms = 50;
  static constexpr std::size_t kMaxSequenceBytes = 32;
  // A paste or a string whose end never comes ends after this long without input, and a
  // mark split across reads is waited for as long.
  static constexpr int kStringWait_ms = 1000;

  explicit KeyDecoder(std::vector<std::pair<std::string, Key>> extra = {},
                      int esc_delay_ms = kDefaultEscDelay_ms, bool utf8 = true);

  // The Esc delay that the ESCDELAY variable's value asks for, in milliseconds: a whole
  // number of at least 0; the default when unset, empty or not a number.
  static int EscDelayFrom(const char* escdelay);

  // Decodes `bytes` after what is pending and appends the keys found to `keys`.
  void Feed(std::string_view bytes, std::vector<Key>& keys);

  // Settles what is pending once `idle_ms` (the time since the last byte came) reaches its
  // wait: the Esc delay for a lone Esc, which becomes key 27, and a partial sequence, which
  // is dropped; kStringWait_ms for a string, which is dropped, a paste, which ends with a
  // paste end, and a partial paste mark. Before that it does nothing, so that a sequence
  // split across reads still decodes whole.
  void Settle(double idle_ms, std::vector<Key>& keys);

  // How many more milliseconds the pending bytes wait for the rest of their sequence, a
  // string for its terminator or a paste for its end, after `idle_ms`; negative when
  // nothing is pending.
  double MsLeft(double idle_ms) const;

  // True while bytes wait for the rest of a sequence, the rest of a cut one is dropped, a
  // string waits for its terminator or a paste for its end.
  bool Pending() const { return !pending_.empty() || dropping_ || in_string_ || paste_depth_ > 0; }

 private:
  // Length of the escape sequence at the start of `s` and its key ("" when unknown);
  // 0 when `s` may still grow into one.
  std::size_t MatchEscape(std::string_view s, Key& key) const;

  void Decode(bool timed_out, std::vector<Key>& keys);
  // The wait that what is pending has for its rest, in milliseconds.
  int WaitMs() const;

  std::vector<std::pair<std::string, Key>> extra_;
  int esc_delay_ms_;
  bool utf8_;
  std::string pending_;
  bool dropping_ = false;    // the rest of a sequence cut at kMaxSequenceBytes
  bool in_string_ = false;   // inside a string, dropped up to its terminator
  bool string_esc_ = false;  // the string's last byte was ESC, which may start its ST
  int paste_depth_ = 0;      // start marks seen in the paste under way, less its end marks
};

}  // namespace host
