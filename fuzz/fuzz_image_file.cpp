// Image files as filterhost reads them from memory (standard input): PNG, the netpbm
// formats and TIFF.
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
