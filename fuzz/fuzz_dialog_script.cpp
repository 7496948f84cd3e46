// Dialog scripts as a host hands them to a module: arbitrary text parsed into steps,
// then every step resolved as the host asks for it while the dialog runs. Built once
// per product, since each parses against its own parameters, lists and layout.
//
// Input: byte 0 sizes the error buffer the host offers (so a message longer than it
// is cut, not written past it), byte 1 seeds the sliders' current values; the rest is
// the script.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/state_record.h"
#include "ui/dialog_commands.h"
#include "ui/dialog_script.h"
#include "ui/dialog_table.h"

namespace {

// Where a slider's thumb is when the host resolves a drag: anywhere in its range.
void PlaceSliderThumbs(uint8_t seed) {
  for (int id = 0; id < kDialogControlCount; ++id) {
    if (KindOf(id) != kKindSlider) continue;
    const ControlDescriptor d = DescribeControl(id);
    const int span = d.maxValue - d.minValue + 1;
    gDialogControls.value[id] = d.minValue + (span > 0 ? (seed * 7 + id) % span : 0);
  }
}

void CheckStep(const DialogScriptStep& step) {
  if (step.control < -1 || step.control >= kDialogControlCount) __builtin_trap();
  if (!std::memchr(step.text, 0, sizeof step.text)) __builtin_trap();
  // Mouse steps press where the control is; a slider's drag also ends on its track.
  const bool mouse = step.verb == kStepClick || step.verb == kStepRightClick ||
                     step.verb == kStepControlClick || step.verb == kStepHover ||
                     step.verb == kStepDrag;
  if (!mouse) return;
  const ClientRect r = LayoutRect(step.control);
  if (!r.Contains(step.x, step.y)) __builtin_trap();
  if (step.verb == kStepDrag && KindOf(step.control) == kKindSlider &&
      !r.Contains(step.x + step.dx, step.y + step.dy))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t errorCapacity = data[0] % 80;
  PlaceSliderThumbs(data[1]);
  // The script is a C string: stop it at the first NUL, as a host's would.
  const std::string script(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<char> error(errorCapacity);  // exactly the size promised, for ASan
  const int badLine = TallowDialogScript(script.c_str(), nullptr, nullptr,
                                         error.empty() ? nullptr : error.data(), errorCapacity);
  if (badLine != 0) {
    if (errorCapacity && !std::memchr(error.data(), 0, errorCapacity)) __builtin_trap();
  } else {
    DialogScriptStep step;
    for (int i = 0; TallowDialogStep(i, &step); ++i) CheckStep(step);
    if (TallowDialogStep(-1, &step)) __builtin_trap();
  }
  TallowDialogScript(nullptr, nullptr, nullptr, nullptr, 0);
  return 0;
}
