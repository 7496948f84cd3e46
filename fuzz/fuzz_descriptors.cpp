// Descriptors coming from a host: the bytes of a recorded action, as the test host
// keeps them in a handle, read through the test host's descriptor procedures by the
// module's ReadScriptParams, and then recorded again by WriteScriptParams. Built once
// per product, since the keys, ranges and enumerations are the product's.
//
// Input: byte 0 picks the host's behaviour (signature, play mode, procedure tables);
// the rest is the descriptor handle's contents (see hostkit/host_descriptors.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/plugin_globals.h"
#include "host/scripting.h"
#include "hostkit/filter_host.h"
#include "hostkit/host_descriptors.h"
#include "product_info/parameter_table.h"
#include "product_info/product_info.h"
#include "settings/settings_record.h"

namespace {

// A value the settings may hold for the row: integers inside the clamp range,
// enumerations among the numbers of their entries.
bool InRange(const ParameterDef& row, int32_t value) {
  return value >= row.minimum && value <= row.maximum;
}

void CheckSettings(const SettingsRecord& settings) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    if (!(row.flags & kParamReadBack) || !(row.flags & kParamReset)) continue;
    const int32_t* field = SettingsSlotField(settings, row.slot);
    if (field && !InRange(row, *field)) __builtin_trap();
  }
}

// What the module recorded must be a well-formed descriptor of its own keys and values.
// A module that recorded nothing leaves the host's descriptor where it was.
void CheckRecorded(const FilterRecord& record, Handle given) {
  const PIDescriptorParameters* params = record.descriptorParameters;
  if (!params || !params->descriptor || params->descriptor == given) return;
  const int32_t size = record.handleProcs->getSizeProc(params->descriptor);
  std::vector<DescriptorItem> items;
  if (!ParseDescriptor(reinterpret_cast<const uint8_t*>(*params->descriptor), size_t(size), &items))
    __builtin_trap();
  const ProductInfo& product = ThisProduct();
  for (const DescriptorItem& item : items) {
    const ParameterDef* row = FindParameterByKey(product, item.key);
    if (!row) __builtin_trap();
    int32_t value = item.integer;
    if (item.type == typeEnumerated && !EnumValueOf(product, row->type, item.enumValue, &value))
      __builtin_trap();
    if ((row->flags & kParamReset) && !InRange(*row, value)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t how = data[0];
  TestHost host;
  host.image = MakeHostImage(3, 2, 3, 8);
  host.settings.hostSig = (how & 1) ? FourCC("PSP9") : FourCC("8BIM");
  host.settings.playInfo = int16_t((how >> 1) % 3);
  host.settings.faults.readProcsNullProc = how & 8;
  host.settings.faults.writeProcsMissing = how & 16;
  host.settings.faults.noDescriptorParameters = how & 32;
  BeginRun(host);
  {
    HostCallScope scope(host);
    FilterRecord* record = CurrentRecord(host);
    gFilterRecord = record;
    // The fuzzed bytes become the attached descriptor, through the host's own handles.
    Handle given = nullptr;
    if (PIDescriptorParameters* params = record->descriptorParameters) {
      given = record->handleProcs->newProc(int32_t(size - 1));
      if (!given) return 0;
      if (size > 1) std::memcpy(*given, data + 1, size - 1);
      params->descriptor = given;
    }
    SettingsRecord settings;
    std::memset(static_cast<void*>(&settings), 0, sizeof settings);
    ResetParameters(&settings);
    gSettings = &settings;
    uint8_t showDialog = 1;
    HasRecordedParams();
    ReadScriptParams(&showDialog);
    if (showDialog > 1) __builtin_trap();
    CheckSettings(settings);
    WriteScriptParams();
    CheckRecorded(*record, given);
    gSettings = nullptr;
    gFilterRecord = nullptr;
  }
  EndRun(host);
  // Every reader opened was closed and every handle handed out came back.
  for (const std::string& problem : host.problems) std::fprintf(stderr, "host: %s\n", problem.c_str());
  const size_t leaked = LeakedHandles(host).size();
  if (leaked) std::fprintf(stderr, "host: %zu handle(s) leaked\n", leaked);
  if (!host.problems.empty() || leaked) __builtin_trap();
  return 0;
}
