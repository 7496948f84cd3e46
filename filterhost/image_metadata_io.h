// Reading and writing the metadata of image_metadata.h in PNG, TIFF and JPEG files
// (native build, through Exiv2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filterhost/file_image.h"

// Fills image->metadata from the encoded file (its bytes, or for a TIFF read by path
// `bytes` null and the path), and turns a JPEG's or PNG's pixels by its EXIF
// orientation. Other formats keep none. Metadata that cannot be read leaves the picture
// as it is, with a note saying so.
void ReadImageMetadata(ImageFileFormat format, const uint8_t* bytes, size_t size,
                       const std::string& path, FileImage* image);
// Puts image.metadata into an encoded PNG or JPEG.
bool WriteMetadataIntoBytes(ImageFileFormat format, const FileImage& image,
                            std::vector<uint8_t>* bytes, std::string* error);
// Puts image.metadata into a TIFF file, in place (the writer's temporary file).
bool WriteMetadataIntoFile(const std::string& path, const FileImage& image, std::string* error);
