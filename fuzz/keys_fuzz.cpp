// The key decoder on arbitrary terminal bytes, whole and split at any point.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/terminal/key_decoder.h"

namespace {

std::vector<host::Key> DecodeAll(const std::vector<std::string>& reads, bool utf8) {
  host::KeyDecoder decoder({{"\x1b[@", host::Key::Extended(host::Scan::kIns)}},
                           host::KeyDecoder::kDefaultEscDelay_ms, utf8);
  std::vector<host::Key> keys;
  for (const std::string& bytes : reads) decoder.Feed(bytes, keys);
  decoder.Settle(host::KeyDecoder::kStringWait_ms, keys);
  ZUN_FUZZ_CHECK(!decoder.Pending());
  return keys;
}

// A key the terminal can send: a plain byte, or an extended key the program knows by name.
bool IsDosKey(const host::Key& key) {
  using host::Scan;
  static constexpr Scan kNamed[] = {Scan::kUp,  Scan::kDown, Scan::kLeft, Scan::kRight, Scan::kIns,
                                    Scan::kDel, Scan::kHome, Scan::kEnd,  Scan::kPgUp,  Scan::kPgDn,
                                    Scan::kF1,  Scan::kF2,   Scan::kF3,   Scan::kF4,    Scan::kF5,
                                    Scan::kF6,  Scan::kF7,   Scan::kF8,   Scan::kF9,    Scan::kF10};
  if (!key.IsExtended()) return !key.None();
  for (Scan scan : kNamed) {
    if (key.Is(scan)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte's low bit picks the locale, the rest where the input is cut.
  const bool utf8 = (data[0] & 1) == 0;
  const std::vector<host::Key> whole = DecodeAll({bytes}, utf8);
  for (const host::Key& key : whole) ZUN_FUZZ_CHECK(IsDosKey(key));
  // A sequence split across two reads decodes the same.
  const std::size_t cut = bytes.empty() ? 0 : (data[0] >> 1) % (bytes.size() + 1);
  ZUN_FUZZ_CHECK(DecodeAll({bytes.substr(0, cut), bytes.substr(cut)}, utf8) == whole);
  return 0;
}
