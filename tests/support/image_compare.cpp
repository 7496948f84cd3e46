// Sample-by-sample image comparison under explicit thresholds.
#include "tests/support/image_compare.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// NaN against NaN counts as equal (0), and NaN against a number gives infinity, so it exceeds any
// finite limit and counts as changed; e.g. 3 against NaN gives infinity.
double Difference(double a, double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  if (nanA || nanB) return nanA && nanB ? 0.0 : std::numeric_limits<double>::infinity();
  return std::fabs(a - b);
}

// Float images print nine significant digits; the integer scales print whole numbers, so 127.6 on
// an 8-bit image shows as "128".
std::string Number(double v, int16_t depth) {
  char text[40];
  if (depth == 32)
    std::snprintf(text, sizeof text, "%.9g", v);
  else
    std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

// Lists every plane's sample of one pixel, e.g. "(12, 200, 34)" for 8-bit RGB.
std::string PixelText(const HostImage& image, int32_t x, int32_t y) {
  std::string text = "(";
  for (int16_t p = 0; p < image.planes; ++p) {
    if (p) text += ", ";
    text += Number(ReadSample(image, x, y, p), image.depth);
  }
  return text + ")";
}

std::string Shape(const HostImage& image) {
  return std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
         std::to_string(image.planes) + " planes, " + std::to_string(image.depth) + "-bit";
}

// `share` is a fraction from 0 to 1, printed to three significant digits: 0.00125 gives "0.125%".
std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g%%", share * 100.0);
  return text;
}

}  // namespace

ImageComparison CompareImages(const HostImage& expected, const HostImage& actual,
                              const PixelTolerance& tolerance) {
  ImageComparison result;
  result.sameShape = expected.width == actual.width && expected.height == actual.height &&
                     expected.planes == actual.planes && expected.depth == actual.depth;
  // On a shape mismatch every count stays zero and `matches` stays false.
  if (!result.sameShape) return result;
  // Rows, then columns, then planes, so the first sample over the limit fixes firstX and firstY in
  // row order.
  for (int32_t y = 0; y < expected.height; ++y)
    for (int32_t x = 0; x < expected.width; ++x)
      for (int16_t p = 0; p < expected.planes; ++p) {
        const double d = Difference(ReadSample(expected, x, y, p), ReadSample(actual, x, y, p));
        ++result.samples;
        if (d > result.largest) result.largest = d;
        result.changed += d != 0;
        if (d > tolerance.hardLimit) ++result.overHardLimit;
        if (d > tolerance.limit) {
          // The post-increment is zero only for the first over-limit sample, so later ones leave
          // the position alone.
          if (result.overLimit++ == 0) {
            result.firstX = x;
            result.firstY = y;
          }
        }
      }
  // For example, with 1000 samples and a fraction of 0.01, 10 samples over the limit still match
  // and 11 fail; a single sample over the hard limit fails regardless.
  result.matches = result.overHardLimit == 0 &&
                   double(result.overLimit) <= tolerance.fraction * double(result.samples);
  return result;
}

std::string DescribeComparison(const HostImage& expected, const HostImage& actual,
                               const PixelTolerance& tolerance, const ImageComparison& result) {
  if (!result.sameShape)
    return "shapes differ: expected " + Shape(expected) + ", got " + Shape(actual) + "\n";
  const int16_t depth = expected.depth;
  // The guard keeps an image with no samples (say 0 x 0) from dividing by zero.
  const double share = result.samples ? double(result.overLimit) / double(result.samples) : 0;
  // All three thresholds at zero (kSameSamples) gives the short report without the per-threshold
  // counts.
  const bool exact = tolerance.limit == 0 && tolerance.fraction == 0 && tolerance.hardLimit == 0;
  std::string text;
  if (exact)
    text = std::to_string(result.changed) + " of " + std::to_string(result.samples) +
           " samples differ (" + Percent(share) + "); largest difference " +
           Number(result.largest, depth) + "\n";
  else
    text = std::to_string(result.changed) + " of " + std::to_string(result.samples) +
           " samples differ at all; " + std::to_string(result.overLimit) + " by more than " +
           Number(tolerance.limit, depth) + " (" + Percent(share) + ", allowed " +
           Percent(tolerance.fraction) + "); " + std::to_string(result.overHardLimit) +
           " by more than the hard limit " + Number(tolerance.hardLimit, depth) +
           "; largest difference " + Number(result.largest, depth) + "\n";
  // firstX stays -1 when no sample exceeds the limit, so the pixel line is left out.
  if (result.firstX >= 0)
    text += std::string(exact ? "first" : "first beyond " + Number(tolerance.limit, depth)) +
            " at x " + std::to_string(result.firstX) + ", y " + std::to_string(result.firstY) +
            ": expected " + PixelText(expected, result.firstX, result.firstY) + ", got " +
            PixelText(actual, result.firstX, result.firstY) + "\n";
  return text;
}
