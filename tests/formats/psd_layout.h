// A small PSD reader for the tests, written from the file layout alone: it walks the
// sections of a document the exports write and keeps what the tests look at.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/byte_sink.h"

// What ReadPsdLayout found. ok is set only when every section parsed, and problem names the
// section that stopped it.
struct PsdLayout {
  bool ok = false;
  std::string problem;
  uint16_t version = 0, channels = 0, depth = 0, mode = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> colourModeData;
  // Resource ids in file order, duplicates included; resources keeps the last data for each id.
  std::vector<uint16_t> resourceOrder;
  std::map<uint16_t, std::vector<uint8_t>> resources;
  std::vector<std::string> taggedBlocks;  // keys in file order
  // The layer.
  int16_t layerCount = 0;
  // Layer bounds as stored: top, left, bottom, right.
  int32_t layerTop = 0, layerLeft = 0, layerBottom = 0, layerRight = 0;
  std::vector<int16_t> channelIds;
  std::vector<uint32_t> channelLengths;
  std::string blendKey, layerName;
  uint8_t opacity = 0, flags = 0;
  std::vector<std::vector<uint8_t>> layerChannels;  // file bytes after the compression word
  // The composite.
  uint16_t imageCompression = 0xFFFF;
  std::vector<uint8_t> imageData;  // everything after the compression word
};

// Reads the layer info of a document with exactly one layer, from either the main layer section or
// an Lr16/Lr32 block, and must not pass end.
inline bool ReadLayerInfo(ByteSource* s, PsdLayout* p, size_t end) {
  p->layerCount = SourceReadBE16Signed(s);
  if (p->layerCount != 1) return p->problem = "layer count", false;
  p->layerTop = SourceReadBE32Signed(s);
  p->layerLeft = SourceReadBE32Signed(s);
  p->layerBottom = SourceReadBE32Signed(s);
  p->layerRight = SourceReadBE32Signed(s);
  // Each channel has an id and a data length; the length counts the 2-byte compression word in
  // front of the data.
  const uint16_t n = SourceReadBE16(s);
  for (int i = 0; i < n && SourceOk(s); ++i) {
    p->channelIds.push_back(SourceReadBE16Signed(s));
    p->channelLengths.push_back(SourceReadBE32(s));
  }
  char sig[5] = {}, key[5] = {};
  SourceRead(s, sig, 4);
  SourceRead(s, key, 4);
  if (std::strcmp(sig, "8BIM") != 0) return p->problem = "layer signature", false;
  p->blendKey = key;
  p->opacity = SourceReadU8(s);
  // The byte after opacity and the one after flags are read and not kept.
  SourceReadU8(s);
  p->flags = SourceReadU8(s);
  SourceReadU8(s);
  // The extra data holds the mask and blending-range blocks, each with its own length, then the
  // name as a length byte and text. Anything after the name, such as padding, is skipped by
  // jumping to extraEnd.
  const uint32_t extra = SourceReadBE32(s);
  const size_t extraEnd = s->position + extra;
  SourceSkip(s, SourceReadBE32(s));  // mask
  SourceSkip(s, SourceReadBE32(s));  // blending ranges
  const uint8_t nameLength = SourceReadU8(s);
  std::string name(nameLength, '\0');
  SourceRead(s, &name[0], nameLength);
  p->layerName = name;
  // Reading past extraEnd means the lengths inside disagree with the extra-data length.
  if (!SourceOk(s) || s->position > extraEnd) return p->problem = "layer extra data", false;
  s->position = extraEnd;
  for (uint32_t length : p->channelLengths) {
    // Only raw channels (compression 0) are accepted. The bytes after each compression word are
    // copied out, so length 602 keeps 600 bytes.
    if (length < 2 || SourceRemaining(s) < length) return p->problem = "channel data", false;
    if (SourceReadBE16(s) != 0) return p->problem = "channel compression", false;
    p->layerChannels.emplace_back(s->bytes + s->position, s->bytes + s->position + length - 2);
    SourceSkip(s, length - 2);
  }
  // The caller checks whether the layer info ends exactly at end where that matters.
  if (s->position > end) return p->problem = "layer info overruns", false;
  return true;
}

// Walks the header, colour mode data, image resources, layer and mask section and composite in
// file order. It stops with problem set at the first section that does not parse.
inline PsdLayout ReadPsdLayout(const uint8_t* bytes, size_t size) {
  PsdLayout p;
  ByteSource source = MemorySource(bytes, size);
  ByteSource* s = &source;
  char sig[5] = {};
  SourceRead(s, sig, 4);
  if (std::strcmp(sig, "8BPS") != 0) return p.problem = "signature", p;
  p.version = SourceReadBE16(s);
  // Six reserved bytes sit between version and channel count; height is stored before width.
  SourceSkip(s, 6);
  p.channels = SourceReadBE16(s);
  p.height = SourceReadBE32(s);
  p.width = SourceReadBE32(s);
  p.depth = SourceReadBE16(s);
  p.mode = SourceReadBE16(s);
  const uint32_t modeLength = SourceReadBE32(s);
  p.colourModeData.resize(modeLength);
  SourceRead(s, p.colourModeData.data(), modeLength);

  const uint32_t resourcesLength = SourceReadBE32(s);
  const size_t resourcesEnd = s->position + resourcesLength;
  while (SourceOk(s) && s->position < resourcesEnd) {
    SourceRead(s, sig, 4);
    if (std::strcmp(sig, "8BIM") != 0) return p.problem = "resource signature", p;
    const uint16_t id = SourceReadBE16(s);
    const uint8_t nameLength = SourceReadU8(s);
    // The name is a length byte and text padded to an even total, so an empty name takes 2 bytes
    // and a 3-letter name 4.
    SourceSkip(s, nameLength + ((nameLength + 1) & 1));
    const uint32_t length = SourceReadBE32(s);
    std::vector<uint8_t> data(length);
    SourceRead(s, data.data(), length);
    // Resource data is padded to an even length; 5 bytes of data take 6.
    if (length & 1) SourceSkip(s, 1);
    p.resourceOrder.push_back(id);
    p.resources[id] = data;
  }
  // The resources must end exactly at the declared section length.
  if (!SourceOk(s) || s->position != resourcesEnd) return p.problem = "resources", p;

  const uint32_t layersLength = SourceReadBE32(s);
  const size_t layersEnd = s->position + layersLength;
  const uint32_t layerInfoLength = SourceReadBE32(s);
  // A zero length means no layer here; the layer may then come from an Lr16 or Lr32 tagged block
  // below.
  if (layerInfoLength) {
    if (!ReadLayerInfo(s, &p, s->position + layerInfoLength)) return p;
  }
  // Skips the global layer mask by its length; the tagged blocks follow up to the end of the layer
  // section.
  SourceSkip(s, SourceReadBE32(s));  // global layer mask
  while (SourceOk(s) && s->position < layersEnd) {
    char key[5] = {};
    SourceRead(s, sig, 4);
    SourceRead(s, key, 4);
    if (std::strcmp(sig, "8BIM") != 0) return p.problem = "tagged block signature", p;
    const uint32_t length = SourceReadBE32(s);
    const size_t start = s->position;
    p.taggedBlocks.push_back(key);
    // Lr16 and Lr32 hold layer info that must fill the block exactly.
    if (!std::strcmp(key, "Lr16") || !std::strcmp(key, "Lr32")) {
      if (!ReadLayerInfo(s, &p, start + length)) return p;
      if (s->position != start + length) return p.problem = "tagged layer length", p;
    }
    // Every block, parsed or not, is then skipped from its start by its length rounded up to 4, so
    // 5 becomes 8.
    s->position = start;
    SourceSkip(s, (length + 3) & ~uint32_t(3));
  }
  // The blocks must end exactly at the layer section's end.
  if (!SourceOk(s) || s->position != layersEnd) return p.problem = "layer section length", p;
  p.imageCompression = SourceReadBE16(s);
  if (!SourceOk(s)) return p.problem = "image data", p;
  // imageData takes everything after the compression word up to the end of the input, unparsed.
  p.imageData.assign(s->bytes + s->position, s->bytes + s->size);
  p.ok = true;
  return p;
}
