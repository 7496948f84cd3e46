// Plug-in modules as `filterhost info` reads them: PE and ELF files, their resources,
// the PiPL and the AETE.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/module_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ModuleInfo info;
  std::string error;
  DescribeModule(std::vector<uint8_t>(data, data + size), "fuzzed", &info, &error);
  return 0;
}
