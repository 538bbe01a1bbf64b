// Terminal input bytes to DOS keys: one byte, or byte 0 and the scan code of an extended key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// DOS scan codes of the extended keys the terminal can send.
namespace scan {
inline constexpr int kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kIns = 82, kDel = 83;
inline constexpr int kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81, kF1 = 59;
}  // namespace scan

std::string ExtendedKey(int scan_code);

// A decoder fed the bytes as they are read. It knows the common sequences of xterm, VT220,
// rxvt, the Linux console, screen and tmux in both cursor-key modes, plus any given in
// `extra` (sequence, DOS key) such as the terminal's own from terminfo. A sequence split
// across reads is kept until it completes; an unknown sequence is dropped whole. UTF-8 is
// turned into code page 437; a character with no such byte is dropped.
class KeyDecoder {
 public:
  explicit KeyDecoder(std::vector<std::pair<std::string, std::string>> extra = {});

  // Decodes `bytes` after what is pending and appends the keys found to `keys`. With
  // `timed_out` (nothing came for the Esc delay), what is pending is settled: a lone Esc
  // becomes key 27 and a partial sequence is dropped.
  void Feed(std::string_view bytes, bool timed_out, std::vector<std::string>& keys);

  // True while bytes wait for the rest of a sequence.
  bool Pending() const { return !pending_.empty(); }

 private:
  // Length of the escape sequence at the start of `s` and its key ("" when unknown);
  // 0 when `s` may still grow into one.
  std::size_t MatchEscape(std::string_view s, std::string& key) const;

  std::vector<std::pair<std::string, std::string>> extra_;
  std::string pending_;
};

}  // namespace host
