// Settings files of either product, as the modules and filterhost read them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "presets/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (SettingsProduct product : {SettingsProduct::kVelvetHue, SettingsProduct::kGrainWreck})
    for (bool rawPixels : {false, true}) {
      ByteSource source = MemorySource(data, size);
      SettingsFileContents contents;
      if (!ParseSettingsFile(&source, product, rawPixels, &contents)) continue;
      // What a good parse hands on must lie inside the input.
      const SettingsThumbnailBlock* blocks[] = {&contents.raw, &contents.jpeg};
      for (const SettingsThumbnailBlock* block : blocks) {
        if (!block->bytes) continue;
        if (block->bytes < data || block->length < 0 ||
            block->bytes + block->length > data + size)
          __builtin_trap();
      }
    }
  return 0;
}
