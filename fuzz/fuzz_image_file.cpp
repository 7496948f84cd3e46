// Image files as filterhost reads them: PNG and the netpbm formats from memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filterhost/image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileImage image;
  std::string error;
  DecodeImageBytes(data, size, &image, &error);
  return 0;
}
