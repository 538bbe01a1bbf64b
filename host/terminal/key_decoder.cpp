#include "host/terminal/key_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "host/cp437.h"

namespace host {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kBel = 0x07;
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr int kF1 = static_cast<int>(Scan::kF1);

Key TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return Key::Extended(Scan::kHome);
    case 2:
      return Key::Extended(Scan::kIns);
    case 3:
      return Key::Extended(Scan::kDel);
    case 4:
    case 8:
      return Key::Extended(Scan::kEnd);
    case 5:
      return Key::Extended(Scan::kPgUp);
    case 6:
      return Key::Extended(Scan::kPgDn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Key::ExtendedCode(static_cast<std::uint8_t>(kF1 + number - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Key::ExtendedCode(static_cast<std::uint8_t>(kF1 + 5 + number - 17));
    default:
      return {};
  }
}

Key FinalKey(char final_byte) {
  switch (final_byte) {
    case 'A':
      return Key::Extended(Scan::kUp);
    case 'B':
      return Key::Extended(Scan::kDown);
    case 'C':
      return Key::Extended(Scan::kRight);
    case 'D':
      return Key::Extended(Scan::kLeft);
    case 'H':
      return Key::Extended(Scan::kHome);
    case 'F':
      return Key::Extended(Scan::kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Key::ExtendedCode(static_cast<std::uint8_t>(kF1 + final_byte - 'P'));
    default:
      return {};
  }
}

// Whether ESC and `byte` open a string that runs to BEL or ST: OSC, DCS, APC, PM, SOS.
bool OpensString(char byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// Bytes a UTF-8 sequence starting with `lead` has, or 0 when it cannot lead one.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, Key>> extra, int esc_delay_ms, bool utf8)
    : extra_(std::move(extra)), esc_delay_ms_(std::max(0, esc_delay_ms)), utf8_(utf8) {}

int KeyDecoder::EscDelayFrom(const char* escdelay) {
  if (escdelay == nullptr || escdelay[0] == '\0') return kDefaultEscDelay_ms;
  char* end = nullptr;
  const long value = std::strtol(escdelay, &end, 10);
  if (end == escdelay || *end != '\0' || value < 0) return kDefaultEscDelay_ms;
  return static_cast<int>(std::min<long>(value, 60000));
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<Key>& keys) {
  if (utf8_) {
    pending_.append(bytes);
  } else {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 && byte <= 0x9F) {
        pending_ += kEsc;
        pending_ += static_cast<char>(byte - 0x40);
      } else {
        pending_ += c;
      }
    }
  }
  Decode(false, keys);
}

int KeyDecoder::WaitMs() const {
  if (in_string_ || paste_depth_ > 0) return kStringWait_ms;
  // Past its Esc the start mark cannot be a lone Esc: a slow link may bring the rest late.
  if (pending_.size() >= 2 && kPasteStart.starts_with(pending_)) return kStringWait_ms;
  return esc_delay_ms_;
}

void KeyDecoder::Settle(double idle_ms, std::vector<Key>& keys) {
  if (idle_ms < WaitMs()) return;
  dropping_ = false;
  in_string_ = false;
  string_esc_ = false;
  if (paste_depth_ > 0) {
    // A paste cut off: what is pending can only be part of a mark or of a character.
    paste_depth_ = 0;
    pending_.clear();
    keys.push_back(Key::PasteEnd());
    return;
  }
  if (!pending_.empty()) Decode(true, keys);
}

double KeyDecoder::MsLeft(double idle_ms) const {
  if (!Pending()) return -1;
  return std::max(0.0, WaitMs() - idle_ms);
}

std::size_t KeyDecoder::MatchEscape(std::string_view s, Key& key) const {
  key = Key();
  bool could_grow = false;
  for (const auto& [sequence, dos_key] : extra_) {
    if (sequence.size() < 2 || sequence[0] != kEsc) continue;
    if (s.substr(0, sequence.size()) == sequence) {
      key = dos_key;
      return sequence.size();
    }
    if (sequence.substr(0, s.size()) == s) could_grow = true;
  }
  if (could_grow || s.size() < 2) return 0;
  if (s[1] == 'O') {  // SS3: application cursor keys and F1 to F4
    if (s.size() < 3) return 0;
    key = s[2] == 'M' ? Key("\r") : FinalKey(s[2]);
    return 3;
  }
  if (s[1] == '[') {
    if (s.size() < 3) return 0;
    if (s[2] == '[') {  // the Linux console's F1 to F5
      if (s.size() < 4) return 0;
      if (s[3] >= 'A' && s[3] <= 'E')
        key = Key::ExtendedCode(static_cast<std::uint8_t>(kF1 + s[3] - 'A'));
      return 4;
    }
    if (s[2] == 'M') {  // an X10 mouse report: three bytes of any value follow
      return s.size() < 6 ? 0 : 6;
    }
    std::size_t i = 2;
    // rxvt ends shifted keys with '$', which is otherwise an intermediate byte.
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3F && s[i] != '$') ++i;
    if (i == s.size()) return 0;
    const char final_byte = s[i];
    if ((final_byte < 0x40 || final_byte > 0x7E) && final_byte != '$') return i;  // broken
    const std::string_view params = s.substr(2, i - 2);
    if (final_byte == '~' || final_byte == '$' || final_byte == '^') {
      key = TildeKey(std::atoi(std::string(params).c_str()));
    } else {
      key = FinalKey(final_byte);
    }
    return i + 1;
  }
  // Esc and a printable byte is an Alt key, which DOS does not know; Esc and anything
  // else is a lone Esc followed by that byte.
  if (s[1] >= 0x20 && s[1] <= 0x7E) return 2;
  key = Key::Byte(kEsc);
  return 1;
}

void KeyDecoder::Decode(bool timed_out, std::vector<Key>& keys) {
  // Inside a paste every byte is text: a byte key becomes a pasted byte.
  const auto emit = [&](Key key) {
    if (paste_depth_ > 0)
      key = key.IsByte('\0') || key.IsExtended() ? Key() : Key::Pasted(key.AsByte());
    if (!key.None()) keys.push_back(key);
  };
  std::size_t i = 0;
  while (i < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(i);
    const auto byte = static_cast<unsigned char>(rest[0]);
    if (in_string_) {
      if (byte == kBel || (string_esc_ && byte == '\\')) in_string_ = false;
      string_esc_ = byte == kEsc;
      ++i;
      continue;
    }
    if (dropping_) {
      // The rest of a cut sequence: its parameter and intermediate bytes, then its final.
      if (byte >= 0x20 && byte <= 0x7E) {
        dropping_ = byte < 0x40;
        ++i;
        continue;
      }
      dropping_ = false;
    }
    if (byte == kEsc && paste_depth_ > 0) {
      // Text copied from a terminal may hold marks of its own: a paste ends at its own end.
      if (rest.starts_with(kPasteEnd)) {
        if (--paste_depth_ == 0) keys.push_back(Key::PasteEnd());
        i += kPasteEnd.size();
        continue;
      }
      if (rest.starts_with(kPasteStart)) {
        ++paste_depth_;
        i += kPasteStart.size();
        continue;
      }
      // A mark's rest is waited for; a paste cut off is ended by Settle.
      if (kPasteEnd.starts_with(rest) || kPasteStart.starts_with(rest)) break;
      emit(Key::Byte(kEsc));
      ++i;
    } else if (byte == kEsc) {
      if (rest.starts_with(kPasteStart)) {
        paste_depth_ = 1;
        i += kPasteStart.size();
        continue;
      }
      // A terminal whose own key strings start so (a VT52's F1 is ESC P) sends no strings.
      const auto own_key = [&](const auto& extra) {
        return extra.first.starts_with(rest.substr(0, 2));
      };
      if (rest.size() >= 2 && OpensString(rest[1]) &&
          std::none_of(extra_.begin(), extra_.end(), own_key)) {
        in_string_ = true;
        string_esc_ = false;
        i += 2;
        continue;
      }
      Key key;
      const std::size_t length = MatchEscape(rest.substr(0, kMaxSequenceBytes), key);
      if (length == 0 && rest.size() >= kMaxSequenceBytes) {
        dropping_ = true;  // too long for any key: cut, and the rest dropped as it comes
        i += kMaxSequenceBytes;
        continue;
      }
      if (length == 0) {
        if (!timed_out) break;
        if (rest.size() == 1) keys.push_back(Key::Byte(kEsc));
        i = pending_.size();
        break;
      }
      if (!key.None()) keys.push_back(key);
      i += length;
    } else if (byte >= 0x80) {
      const std::size_t length = Utf8Length(byte);
      if (length == 0) {
        ++i;
        continue;
      }
      if (rest.size() < length) {
        if (timed_out) i = pending_.size();
        break;
      }
      char32_t cp = byte & (0xFF >> (length + 1));
      bool valid = true;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(rest[k]);
        valid = valid && (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3F);
      }
      if (!valid) {
        ++i;
        continue;
      }
      if (auto cp437 = Cp437FromCodePoint(cp); cp437 && *cp437 >= 0x20) {
        emit(Key::Byte(static_cast<char>(*cp437)));
      }
      i += length;
    } else {
      if (byte == '\n' || byte == '\r') {
        emit(Key("\r"));
      } else if (byte == 0x7F || byte == 0x08) {
        emit(Key("\b"));
      } else if (byte != 0) {
        emit(Key::Byte(static_cast<char>(byte)));
      }
      ++i;
    }
  }
  pending_.erase(0, i);
}

}  // namespace host
