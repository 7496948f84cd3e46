// Compares two images sample by sample under explicit thresholds and says where they part.
//
// Samples are compared in the image's own scale (0..255, 0..32768 or float, as
// HostImage keeps them), so a tolerance of 1 on a 16-bit image is one step of 32768.
// A sample "differs" when |expected - actual| exceeds `limit`; the images match when no
// more than `fraction` of all samples differ and none exceeds `hardLimit`. NaN equals NaN
// and differs from every number without limit.
#pragma once

#include <cstdint>
#include <string>

#include "hostkit/host_image.h"

struct PixelTolerance {
  double limit = 0;      // differences up to this are not counted
  double fraction = 0;   // share of samples (0..1) allowed to differ by more than limit
  double hardLimit = 0;  // any difference above this fails outright
};

// Exact equality of every sample.
constexpr PixelTolerance kSameSamples = {0, 0, 0};

struct ImageComparison {
  bool sameShape = false;     // width, height, planes and depth agree
  int64_t samples = 0;        // samples compared
  int64_t changed = 0;        // samples not exactly equal
  int64_t overLimit = 0;      // samples beyond `limit`
  int64_t overHardLimit = 0;  // samples beyond `hardLimit`
  double largest = 0;         // the largest difference (infinity for a NaN mismatch)
  // The first pixel, in row order, with a sample beyond `limit` (x < 0: none).
  int32_t firstX = -1, firstY = -1;
  bool matches = false;
};

ImageComparison CompareImages(const HostImage& expected, const HostImage& actual,
                              const PixelTolerance& tolerance);

// A few lines for a failure message: the shapes when they differ; otherwise the counts
// against the thresholds, the largest difference and the first differing pixel with its
// coordinates and both values of every plane.
std::string DescribeComparison(const HostImage& expected, const HostImage& actual,
                               const PixelTolerance& tolerance, const ImageComparison& result);
