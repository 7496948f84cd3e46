// Stored reference images for the end-to-end tests (tests/data, see its README.md).
//
// A reference is the host image as a file: 8-bit and 16-bit images as PNG, float images
// as PFM (grey or RGB only), through the filterhost codecs, whose host <-> file mapping
// gives every host sample back exactly.
//
// Regenerating: set TALLOW_WRITE_REFERENCE_IMAGES to a folder and run the test; every
// result is then also written there under its reference name. The comparison with the
// stored file still runs and still fails where the pixels changed, so a regenerating
// run shows what changed; copy the files into tests/data once the change is intended.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "hostkit/host_image.h"
#include "tests/support/image_compare.h"

// The reference file's name for a case name: name + ".png", or ".pfm" for float images.
std::string ReferenceFileName(const std::string& caseName, const HostImage& image);

// `result` against the stored reference tests/data/<ReferenceFileName> under `tolerance`;
// the message names the file and carries DescribeComparison's report.
::testing::AssertionResult MatchesReferenceImage(const HostImage& result,
                                                 const std::string& caseName,
                                                 const PixelTolerance& tolerance);
