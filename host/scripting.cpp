// Scripting descriptors: reading a replayed action into the settings and recording the
// settings for the host's action recorder, both driven by the product's parameter table.
#include "host/scripting.h"

#include "host/host_services.h"
#include "host/plugin_globals.h"
#include "product_info/parameter_table.h"
#include "product_info/product_info.h"
#include "settings/settings_record.h"

namespace {

bool HostIgnoresDescriptors() {
  return gFilterRecord->hostSig == kHostSigPSP8 || gFilterRecord->hostSig == kHostSigPSP9;
}

// The host clears each key it delivers, so it gets a writable copy of the list.
struct WritableKeys {
  uint32_t keys[16];
};

WritableKeys ProductKeysCopy() {
  WritableKeys copy{};
  DescriptorReadKeys(ThisProduct(), copy.keys, 16);
  return copy;
}

// Opens a reader on the attached descriptor; null when there is none to read. A null
// descriptor means no recorded values, whatever a host would answer for it.
PIReadDescriptor OpenProductReader(PIDescriptorParameters* params, WritableKeys* keys) {
  if (!params->descriptor) return nullptr;
  return params->readDescriptorProcs->openReadDescriptorProc(params->descriptor, keys->keys);
}

// Reads the current key's value as the row's number. False when the host delivered
// another type, failed, or gave a code outside the enumeration: the field keeps its
// default then. Integers are clamped to the row's range, since shared action files
// can carry anything.
bool ReadRowValue(const ReadDescriptorProcs* procs, PIReadDescriptor reader,
                  const ParameterDef& row, DescriptorTypeID deliveredType, int32_t* value) {
  if (row.type == kTypeLong) {
    if (deliveredType != typeInteger) return false;
    int32_t number = 0;
    if (procs->getIntegerProc(reader, &number) != noErr) return false;
    *value = number < row.minimum ? row.minimum : number > row.maximum ? row.maximum : number;
    return true;
  }
  if (deliveredType != typeEnumerated) return false;
  DescriptorEnumID code = 0;
  if (procs->getEnumeratedProc(reader, &code) != noErr) return false;
  int32_t number = 0;
  if (!EnumValueOf(ThisProduct(), row.type, code, &number)) return false;
  if (number < row.minimum || number > row.maximum) return false;
  *value = number;
  return true;
}

}  // namespace

bool HasRecordedParams() {
  if (HostIgnoresDescriptors() || !HostHasDescriptors()) return false;
  PIDescriptorParameters* params = gFilterRecord->descriptorParameters;
  WritableKeys keys = ProductKeysCopy();
  PIReadDescriptor reader = OpenProductReader(params, &keys);
  if (!reader) return false;
  // Close the reader alone: the descriptor stays attached for ReadScriptParams.
  params->readDescriptorProcs->closeReadDescriptorProc(reader);
  return true;
}

void ReadScriptParams(uint8_t* showDialog) {
  if (HostIgnoresDescriptors() || !HostHasDescriptors() || !gSettings) return;
  PIDescriptorParameters* params = gFilterRecord->descriptorParameters;
  const ReadDescriptorProcs* procs = params->readDescriptorProcs;
  WritableKeys keys = ProductKeysCopy();
  PIReadDescriptor reader = OpenProductReader(params, &keys);
  if (reader) {
    // Keys missing from the action keep their defaults, not the last run's values.
    ResetParameters(gSettings);
    const ProductInfo& product = ThisProduct();
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32_t flags = 0;
    while (procs->getKeyProc(reader, &key, &type, &flags)) {
      const ParameterDef* row = FindParameterByKey(product, key);
      if (!row || !(row->flags & kParamReadBack)) continue;
      int32_t* field = SettingsSlotField(gSettings, row->slot);
      int32_t value = 0;
      if (field && ReadRowValue(procs, reader, *row, type, &value)) *field = value;
    }
    procs->closeReadDescriptorProc(reader);
    HostHandleDispose(params->descriptor);
    params->descriptor = nullptr;
  }
  if (showDialog) *showDialog = params->playInfo == plugInDialogDisplay;
}

void WriteScriptParams() {
  if (!HostHasDescriptors() || !gSettings) return;
  PIDescriptorParameters* params = gFilterRecord->descriptorParameters;
  const WriteDescriptorProcs* procs = params->writeDescriptorProcs;
  // The read table decides whether descriptors count as offered; a host may still
  // leave out write procedures, which must then not be called.
  if (!procs->openWriteDescriptorProc || !procs->closeWriteDescriptorProc) return;
  PIWriteDescriptor writer = procs->openWriteDescriptorProc();
  if (!writer) return;

  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    const int32_t* field = SettingsSlotField(*gSettings, row.slot);
    if (!(row.flags & kParamWritten) || !field) continue;
    if (row.type == kTypeLong) {
      if (procs->putIntegerProc) procs->putIntegerProc(writer, row.key, *field);
    } else if (procs->putEnumeratedProc) {
      procs->putEnumeratedProc(writer, row.key, row.type, EnumCodeOf(product, row.type, *field));
    }
  }

  if (params->descriptor) {
    HostHandleDispose(params->descriptor);
    params->descriptor = nullptr;
  }
  Handle recorded = nullptr;
  procs->closeWriteDescriptorProc(writer, &recorded);
  params->descriptor = recorded;
  params->recordInfo = plugInDialogOptional;
}
