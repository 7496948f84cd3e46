// The PiPL and AETE decoders on their own, without a PE or ELF file around them, and
// the `info` reports made from what they decode. The first byte picks the decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_utf8.h"
#include "hostkit/module_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool aete = data[0] & 1;
  ModuleInfo info;
  info.path = "fuzzed";
  info.isElf = true;
  std::string error;
  if (aete) {
    info.hasAete = DecodeAete(data + 1, size - 1, &info.aete, &error);
    if (!info.hasAete) return 0;
  } else if (!DecodePipl(data + 1, size - 1, &info.pipl, &error)) {
    return 0;
  }
  // Names in a module are bytes of any encoding; the reports must still be UTF-8.
  const std::string json = FormatModuleInfoJson(info);
  if (!IsValidUtf8(json)) __builtin_trap();
  FormatModuleInfoText(info);
  return 0;
}
