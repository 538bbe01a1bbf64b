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
// come, so that one that never ends costs no more than its bytes. Text between the
// bracketed-paste marks comes as pasted bytes (line ends as 13) and a paste end. UTF-8 is
// turned into code page 437; a character with no such byte is dropped.
class KeyDecoder {
 public:
  static constexpr int kDefaultEscDelay_ms = 50;
  static constexpr std::size_t kMaxSequenceBytes = 32;

  explicit KeyDecoder(std::vector<std::pair<std::string, Key>> extra = {},
                      int esc_delay_ms = kDefaultEscDelay_ms);

  // The Esc delay that the ESCDELAY variable's value asks for, in milliseconds: a whole
  // number of at least 0; the default when unset, empty or not a number.
  static int EscDelayFrom(const char* escdelay);

  // Decodes `bytes` after what is pending and appends the keys found to `keys`.
  void Feed(std::string_view bytes, std::vector<Key>& keys);

  // Settles what is pending once `idle_ms` (the time since the last byte came) reaches the
  // Esc delay: a lone Esc becomes key 27 and a partial sequence is dropped. Before that it
  // does nothing, so that a sequence split across reads still decodes whole.
  void Settle(double idle_ms, std::vector<Key>& keys);

  // How many more milliseconds the pending bytes wait for the rest of their sequence after
  // `idle_ms`; negative when nothing is pending.
  double MsLeft(double idle_ms) const;

  // True while bytes wait for the rest of a sequence, or the rest of a cut one is dropped.
  bool Pending() const { return !pending_.empty() || dropping_; }

 private:
  // Length of the escape sequence at the start of `s` and its key ("" when unknown);
  // 0 when `s` may still grow into one.
  std::size_t MatchEscape(std::string_view s, Key& key) const;

  void Decode(bool timed_out, std::vector<Key>& keys);

  std::vector<std::pair<std::string, Key>> extra_;
  int esc_delay_ms_;
  std::string pending_;
  bool dropping_ = false;  // the rest of a sequence cut at kMaxSequenceBytes
  bool in_paste_ = false;
};

}  // namespace host
