// What a photo carries besides its pixels (colour profile, EXIF, XMP, IPTC, resolution),
// kept from the file read to the file written.
//
// The blobs are the formats' own encodings, independent of the file they came from, so
// that any input format can hand them to any output format:
//   icc   the ICC profile as a profile file holds it;
//   exif  a TIFF structure ("II*\0" or "MM\0*" header, IFD0 with the EXIF and GPS
//         sub-directories) without the tags that describe the stored pixels (size,
//         strips, compression) and without a thumbnail, which would show the picture
//         before filtering; its orientation is always 1, as the pixels are turned on load;
//   xmp   the XMP packet (XML text), its orientation also 1;
//   iptc  IPTC-IIM datasets (0x1C record dataset length value ...).
// Reading and writing them is native only (the Windows build keeps none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pixels per inch; 0 when the file gave none.
struct ImageResolution {
  double x = 0;
  double y = 0;
};

struct ImageMetadata {
  std::vector<uint8_t> icc;
  std::vector<uint8_t> exif;
  std::string xmp;
  std::vector<uint8_t> iptc;
  ImageResolution resolution;
};

inline bool MetadataEmpty(const ImageMetadata& m) {
  return m.icc.empty() && m.exif.empty() && m.xmp.empty() && m.iptc.empty() &&
         m.resolution.x <= 0;
}
