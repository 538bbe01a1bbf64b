// The key decoder on arbitrary terminal bytes, whole and split at any point.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/key_decoder.h"

namespace {

std::vector<std::string> DecodeAll(const std::vector<std::string>& reads) {
  host::KeyDecoder decoder({{"\x1b[@", host::ExtendedKey(82)}});
  std::vector<std::string> keys;
  for (const std::string& bytes : reads) decoder.Feed(bytes, keys);
  decoder.Settle(host::KeyDecoder::kDefaultEscDelay_ms, keys);
  ZUN_FUZZ_CHECK(!decoder.Pending());
  return keys;
}

bool IsDosKey(const std::string& key) {
  static const std::string kScans = {72, 80, 75, 77, 82, 83, 71, 79, 73, 81, 59, 60, 61, 62,
                                     63, 64, 65, 66, 67, 68};
  if (key.size() == 1) return key[0] != '\0';
  return key.size() == 2 && key[0] == '\0' && kScans.find(key[1]) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> whole = DecodeAll({bytes});
  for (const std::string& key : whole) ZUN_FUZZ_CHECK(IsDosKey(key));
  // A sequence split across two reads decodes the same.
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  ZUN_FUZZ_CHECK(DecodeAll({bytes.substr(0, cut), bytes.substr(cut)}) == whole);
  return 0;
}
