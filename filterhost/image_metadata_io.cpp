// Metadata of PNG, TIFF and JPEG files through Exiv2 (native build): read into the
// neutral blobs of image_metadata.h, and written back into an encoded file. The PNG
// resolution (pHYs) is ours, as Exiv2 keeps none; the JPEG resolution travels in the
// JFIF marker that image_jpeg.cpp reads and writes.
#include "filterhost/image_metadata_io.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include <zlib.h>

#include <exiv2/exiv2.hpp>

#include "filterhost/image_codecs.h"

namespace {

void StartExiv2() {
  static std::once_flag started;
  std::call_once(started, [] {
    // The library's own warnings would reach the user's terminal unasked; a failure that
    // matters comes back as an exception and becomes our note.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

// Tags that describe how a file stores its pixels (they are the writer's business), the
// blocks kept in their own blobs, and the maker's preview pictures of the file before
// filtering.
bool IsStructureTag(const Exiv2::Exifdatum& tag) {
  const std::string group = tag.groupName();
  if (group == "Photo" || group == "GPSInfo" || group == "Iop" ||
      Exiv2::ExifTags::isMakerGroup(group))
    return false;
  if (group != "Image") return true;  // thumbnails (IFD1), sub-images, ...
  static const char* const kStructure[] = {
      "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample",
      "Compression", "PhotometricInterpretation", "FillOrder", "StripOffsets",
      "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration",
      "Predictor", "ExtraSamples", "SampleFormat", "TileWidth", "TileLength", "TileOffsets",
      "TileByteCounts", "SubIFDs", "JPEGTables", "JPEGInterchangeFormat",
      "JPEGInterchangeFormatLength", "XMLPacket", "IPTCNAA", "ImageResources",
      "InterColorProfile", "XResolution", "YResolution", "ResolutionUnit"};
  const std::string name = tag.tagName();
  for (const char* structure : kStructure)
    if (name == structure) return true;
  return false;
}

// Pixels per inch from a resolution pair and its TIFF unit (2 inch, 3 centimetre).
ImageResolution ResolutionOf(const Exiv2::ExifData& exif) {
  ImageResolution resolution;
  const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
  const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
  if (x == exif.end() || y == exif.end() || x->count() == 0 || y->count() == 0) return resolution;
  const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
  const long code = unit != exif.end() && unit->count() ? unit->toLong() : 2;
  const double scale = code == 3 ? 2.54 : code == 2 ? 1.0 : 0.0;
  if (scale > 0 && x->toFloat() > 0 && y->toFloat() > 0) {
    resolution.x = x->toFloat() * scale;
    resolution.y = y->toFloat() * scale;
  }
  return resolution;
}

// ---- PNG resolution (pHYs: pixels per metre x, y, unit 1 = metre) -------------------

constexpr double kMetresPerInch = 0.0254;

ImageResolution ReadPngResolution(const uint8_t* bytes, size_t size) {
  ImageResolution resolution;
  for (size_t at = 8; at + 12 <= size;) {
    const uint32_t length = LoadBigEndian32(bytes + at);
    if (length > size - at - 12) break;
    const uint8_t* type = bytes + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) break;  // pHYs comes before the data
    if (std::memcmp(type, "pHYs", 4) == 0 && length == 9 && type[4 + 8] == 1) {
      const uint32_t x = LoadBigEndian32(type + 4), y = LoadBigEndian32(type + 8);
      // Whole pixels per metre miss most round inch figures (300 ppi is 11811 ppm =
      // 299.9994 ppi); hundredths are what anyone means.
      if (x > 0 && y > 0) {
        resolution.x = std::round(x * kMetresPerInch * 100) / 100;
        resolution.y = std::round(y * kMetresPerInch * 100) / 100;
      }
      break;
    }
    at += size_t(length) + 12;
  }
  return resolution;
}

// Puts a pHYs chunk right after IHDR (our encoder writes none of its own).
void InsertPngResolution(const ImageResolution& resolution, std::vector<uint8_t>* png) {
  if (resolution.x <= 0 || resolution.y <= 0 || png->size() < 33) return;
  uint8_t chunk[21];
  StoreBigEndian32(chunk, 9);
  std::memcpy(chunk + 4, "pHYs", 4);
  StoreBigEndian32(chunk + 8, uint32_t(std::lround(resolution.x / kMetresPerInch)));
  StoreBigEndian32(chunk + 12, uint32_t(std::lround(resolution.y / kMetresPerInch)));
  chunk[16] = 1;
  StoreBigEndian32(chunk + 17, uint32_t(crc32(crc32(0, nullptr, 0), chunk + 4, 13)));
  // The signature (8) and IHDR (4 + 4 + 13 + 4) come first.
  png->insert(png->begin() + 33, chunk, chunk + sizeof chunk);
}

// Puts an iCCP chunk right after IHDR (and pHYs): Exiv2 would write the profile without
// the name the chunk requires, which readers then refuse.
bool InsertPngProfile(const std::vector<uint8_t>& icc, std::vector<uint8_t>* png) {
  if (icc.empty() || png->size() < 33) return true;
  static const char kName[] = "ICC profile";
  uLongf packedSize = compressBound(uLong(icc.size()));
  std::vector<uint8_t> chunk(8 + sizeof kName + 1 + packedSize + 4);
  if (compress2(chunk.data() + 8 + sizeof kName + 1, &packedSize, icc.data(), uLong(icc.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return false;
  const size_t length = sizeof kName + 1 + packedSize;  // name, its zero, method 0, data
  chunk.resize(8 + length + 4);
  StoreBigEndian32(chunk.data(), uint32_t(length));
  std::memcpy(chunk.data() + 4, "iCCP", 4);
  std::memcpy(chunk.data() + 8, kName, sizeof kName);
  chunk[8 + sizeof kName] = 0;
  StoreBigEndian32(chunk.data() + 8 + length,
                   uint32_t(crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(length + 4))));
  png->insert(png->begin() + 33, chunk.begin(), chunk.end());
  return true;
}

// ---- reading -------------------------------------------------------------------------

void SetOrientationOne(Exiv2::ExifData* exif, Exiv2::XmpData* xmp) {
  const auto tag = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (tag != exif->end()) *tag = uint16_t(1);
  const auto property = xmp->findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
  if (property != xmp->end()) property->setValue("1");
}

int OrientationOf(const Exiv2::ExifData& exif) {
  const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (tag == exif.end() || tag->count() == 0) return 1;
  const long value = tag->toLong();
  return value >= 1 && value <= 8 ? int(value) : 1;
}

void ReadWithExiv2(ImageFileFormat format, Exiv2::Image& file, FileImage* image) {
  file.readMetadata();
  ImageMetadata& kept = image->metadata;
  Exiv2::ExifData exif = file.exifData();
  Exiv2::XmpData xmp = file.xmpData();
  // A TIFF's orientation was applied by its reader already; JPEG and PNG are turned here.
  const int orientation = OrientationOf(exif);
  if (format != ImageFileFormat::kTiff && orientation != 1)
    *image = OrientedImage(*image, orientation);
  if (kept.resolution.x <= 0) kept.resolution = ResolutionOf(exif);
  SetOrientationOne(&exif, &xmp);
  for (auto tag = exif.begin(); tag != exif.end();)
    tag = IsStructureTag(*tag) ? exif.erase(tag) : std::next(tag);
  if (!exif.empty()) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    kept.exif.assign(blob.begin(), blob.end());
  }
  if (!xmp.empty()) Exiv2::XmpParser::encode(kept.xmp, xmp);
  if (!file.iptcData().empty()) {
    const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(file.iptcData());
    kept.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
  }
  if (file.iccProfileDefined()) {
    const Exiv2::DataBuf* icc = file.iccProfile();
    kept.icc.assign(icc->pData_, icc->pData_ + icc->size_);
  }
}

// ---- writing ---------------------------------------------------------------------------

void WriteWithExiv2(const FileImage& image, Exiv2::Image& file, bool withProfile) {
  const ImageMetadata& kept = image.metadata;
  Exiv2::ExifData exif;
  if (!kept.exif.empty())
    Exiv2::ExifParser::decode(exif, kept.exif.data(), uint32_t(kept.exif.size()));
  if (kept.resolution.x > 0 && kept.resolution.y > 0) {
    // Hundredths of a pixel per inch are as exact as anyone writes them.
    exif["Exif.Image.XResolution"] = Exiv2::URational(uint32_t(std::lround(kept.resolution.x * 100)), 100);
    exif["Exif.Image.YResolution"] = Exiv2::URational(uint32_t(std::lround(kept.resolution.y * 100)), 100);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  }
  // The size the EXIF states is the picture's as written.
  if (exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension")) != exif.end()) {
    exif["Exif.Photo.PixelXDimension"] = uint32_t(image.width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(image.height);
  }
  file.setExifData(exif);
  Exiv2::IptcData iptc;
  if (!kept.iptc.empty())
    Exiv2::IptcParser::decode(iptc, kept.iptc.data(), uint32_t(kept.iptc.size()));
  file.setIptcData(iptc);
  if (!kept.xmp.empty()) {
    file.setXmpPacket(kept.xmp);
    file.writeXmpFromPacket(true);
  }
  if (withProfile && !kept.icc.empty()) {
    Exiv2::DataBuf icc(kept.icc.data(), long(kept.icc.size()));
    file.setIccProfile(icc, false);
  }
  file.writeMetadata();
}

bool MetadataFailure(std::string* error, const char* what, const std::exception& e) {
  if (error) *error = std::string(what) + " (" + e.what() + ")";
  return false;
}

}  // namespace

void ReadImageMetadata(ImageFileFormat format, const uint8_t* bytes, size_t size,
                       const std::string& path, FileImage* image) {
  if (format != ImageFileFormat::kPng && format != ImageFileFormat::kJpeg &&
      format != ImageFileFormat::kTiff)
    return;
  if (format == ImageFileFormat::kPng && bytes)
    image->metadata.resolution = ReadPngResolution(bytes, size);
  StartExiv2();
  try {
    auto file = bytes ? Exiv2::ImageFactory::open(bytes, long(size))
                      : Exiv2::ImageFactory::open(path);
    ReadWithExiv2(format, *file, image);
  } catch (const std::exception& e) {
    // The picture itself was fine; a broken EXIF block should not cost the user it.
    image->metadata = ImageMetadata();
    const std::string note = std::string("its metadata could not be read (") + e.what() +
                             "); the picture is written without it";
    image->note = image->note.empty() ? note : image->note + "; " + note;
  }
}

bool WriteMetadataIntoBytes(ImageFileFormat format, const FileImage& image,
                            std::vector<uint8_t>* bytes, std::string* error) {
  const bool png = format == ImageFileFormat::kPng;
  const ImageMetadata& m = image.metadata;
  if (png) InsertPngResolution(m.resolution, bytes);
  // Exiv2 drops a PNG's iCCP chunk, so ours goes in after it.
  auto addPngProfile = [&] {
    if (!png || InsertPngProfile(m.icc, bytes)) return true;
    if (error) *error = "the colour profile could not be compressed";
    return false;
  };
  // The resolution alone is in the file already (pHYs, the JFIF marker).
  if ((png || m.icc.empty()) && m.exif.empty() && m.xmp.empty() && m.iptc.empty())
    return addPngProfile();
  StartExiv2();
  try {
    auto file = Exiv2::ImageFactory::open(bytes->data(), long(bytes->size()));
    WriteWithExiv2(image, *file, !png);
    Exiv2::BasicIo& io = file->io();
    if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, "memory");
    bytes->resize(size_t(io.size()));
    const long got = io.read(bytes->data(), long(bytes->size()));
    io.close();
    if (got != long(bytes->size())) throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
    return addPngProfile();
  } catch (const std::exception& e) {
    return MetadataFailure(error, "the metadata could not be written", e);
  }
}

bool WriteMetadataIntoFile(const std::string& path, const FileImage& image,
                           std::string* error) {
  if (MetadataEmpty(image.metadata)) return true;
  StartExiv2();
  try {
    auto file = Exiv2::ImageFactory::open(path);
    WriteWithExiv2(image, *file, true);
    return true;
  } catch (const std::exception& e) {
    return MetadataFailure(error, "the metadata could not be written", e);
  }
}
