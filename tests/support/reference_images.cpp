// Stored reference images: reading, comparing and (on request) writing them.
#include "tests/support/reference_images.h"

#include <cstdlib>
#include <utility>

#include "filterhost/image_convert.h"
#include "filterhost/image_files.h"

#ifndef TALLOW_TEST_DATA_DIR
#error "TALLOW_TEST_DATA_DIR must name the tests/data folder"
#endif

namespace {

// A path of this machine for a Linux path: under Wine the file system is drive Z:.
std::string NativePath(std::string path) {
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + "/" + name;
}

bool ReadReference(const std::string& path, HostImage* image, std::string* error) {
  FileImage file;
  return ReadImageFile(path, &file, error) && FileImageToHostImage(std::move(file), image, error);
}

bool WriteReference(const std::string& path, const HostImage& image, std::string* error) {
  FileImage file;
  return HostImageToFileImage(image, &file, error) && WriteImageFile(path, file, error);
}

}  // namespace

std::string ReferenceFileName(const std::string& caseName, const HostImage& image) {
  return caseName + (image.depth == 32 ? ".pfm" : ".png");
}

::testing::AssertionResult MatchesReferenceImage(const HostImage& result,
                                                 const std::string& caseName,
                                                 const PixelTolerance& tolerance) {
  const std::string name = ReferenceFileName(caseName, result);
  // The stored file is read before anything is written, so that a regenerating run
  // pointed at tests/data itself still compares with the old pixels.
  HostImage reference;
  std::string readError;
  const bool haveReference =
      ReadReference(NativePath(JoinPath(TALLOW_TEST_DATA_DIR, name)), &reference, &readError);
  if (const char* folder = std::getenv("TALLOW_WRITE_REFERENCE_IMAGES")) {
    std::string error;
    if (!WriteReference(NativePath(JoinPath(folder, name)), result, &error))
      return ::testing::AssertionFailure() << "cannot write the reference: " << error;
  }
  if (!haveReference)
    return ::testing::AssertionFailure() << "no reference image: " << readError;
  // The file keeps no image mode; the samples are what is compared.
  const ImageComparison comparison = CompareImages(reference, result, tolerance);
  if (comparison.matches) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name << " differs from the result:\n"
         << DescribeComparison(reference, result, tolerance, comparison);
}
