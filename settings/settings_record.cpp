// Resetting the SettingsRecord for a new run, copying its parameters, and finding the
// field behind each slot of the product's parameter table.
#include <cstdio>
#include <cstring>

#include "product_info/product_info.h"
#include "settings/settings_record.h"

namespace {

// Maps each slot to a pointer-to-member of SettingsFields, or null where this product's record has
// no field. Outside Grain Wreck, productChoice and spareInt4 share one field, so writing either
// slot changes both.
constexpr int32_t SettingsFields::*SlotMember(SettingsSlot slot) {
  switch (slot) {
    case SettingsSlot::glueMode: return &SettingsFields::glueMode;
    case SettingsSlot::spareInt1: return &SettingsFields::spareInt1;
    case SettingsSlot::spareInt2: return &SettingsFields::spareInt2;
    case SettingsSlot::spareInt3: return &SettingsFields::spareInt3;
    case SettingsSlot::spareInt5: return &SettingsFields::spareInt5;
    case SettingsSlot::spareInt6: return &SettingsFields::spareInt6;
    case SettingsSlot::spareInt7: return &SettingsFields::spareInt7;
    case SettingsSlot::spareInt8: return &SettingsFields::spareInt8;
    case SettingsSlot::spareInt9: return &SettingsFields::spareInt9;
#if defined(TALLOW_PRODUCT_GRAIN_WRECK)
    case SettingsSlot::spareInt4: return nullptr;  // taken by colors
    case SettingsSlot::productChoice: return &SettingsFields::colors;
    case SettingsSlot::parameter1: return &SettingsFields::radius;
    case SettingsSlot::parameter2: return &SettingsFields::coarseness;
    case SettingsSlot::parameter3: return &SettingsFields::range;
    case SettingsSlot::parameter4: return &SettingsFields::sharpen;
    case SettingsSlot::vibrance: return nullptr;
#else
    // Without a choice of its own the product leaves that place a spare.
    case SettingsSlot::spareInt4: return &SettingsFields::spareInt4;
    case SettingsSlot::productChoice: return &SettingsFields::spareInt4;
    case SettingsSlot::parameter1: return &SettingsFields::gamma;
    case SettingsSlot::parameter2: return &SettingsFields::hue;
    case SettingsSlot::parameter3: return &SettingsFields::saturation;
    case SettingsSlot::parameter4: return &SettingsFields::luminance;
    case SettingsSlot::vibrance: return &SettingsFields::vibrance;
#endif
  }
  // Any slot the switch does not name, such as an integer cast to SettingsSlot, gets null.
  return nullptr;
}

// Under Grain Wreck spareInt4 maps to null, so the copy skips it there.
constexpr SettingsSlot kSpareSlots[] = {
    SettingsSlot::spareInt1, SettingsSlot::spareInt2, SettingsSlot::spareInt3,
    SettingsSlot::spareInt4, SettingsSlot::spareInt5, SettingsSlot::spareInt6,
    SettingsSlot::spareInt7, SettingsSlot::spareInt8, SettingsSlot::spareInt9};

}  // namespace

// Both overloads resolve the member once and apply it to the record's SettingsFields base.
int32_t* SettingsSlotField(SettingsRecord* settings, SettingsSlot slot) {
  int32_t SettingsFields::*member = SlotMember(slot);
  return member ? &(settings->*member) : nullptr;
}

const int32_t* SettingsSlotField(const SettingsRecord& settings, SettingsSlot slot) {
  int32_t SettingsFields::*member = SlotMember(slot);
  return member ? &(settings.*member) : nullptr;
}

// Rows without kParamReset are skipped, and so are rows whose slot has no field here. When a slot
// appears in two flagged rows, the later row's value wins.
void ResetParameters(SettingsRecord* settings) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const ParameterDef& row = product.parameters[i];
    if (!(row.flags & kParamReset)) continue;
    if (int32_t* field = SettingsSlotField(settings, row.slot)) *field = row.resetValue;
  }
}

// Other run state, such as passCount, passIndex and the pan, is not touched here.
void ResetSettingsForRun(SettingsRecord* settings) {
  settings->hostCanPreview = 0;
  settings->previewScale = 1;
  settings->renderMode = 0;
  settings->glueMode = 1;
  // The name is cleared whole before snprintf, so bytes past the new terminator are zero too.
  // snprintf truncates a long product name and always terminates within the buffer.
  std::memset(settings->settingsName, 0, sizeof settings->settingsName);
  const char* productName = ThisProduct().productName;
  std::snprintf(settings->settingsName, sizeof settings->settingsName, "%s settings",
                productName);
  ResetParameters(settings);
}

// A spare slot that the table also lists is copied twice, the second time with the same value. The
// two slots sharing spareInt4 outside Grain Wreck likewise write one field twice.
void CopyParameterFields(SettingsRecord* to, const SettingsRecord& from) {
  const ProductInfo& product = ThisProduct();
  for (int i = 0; i < product.parameterCount; ++i) {
    const SettingsSlot slot = product.parameters[i].slot;
    int32_t* field = SettingsSlotField(to, slot);
    // SlotMember depends only on the slot, so whenever the field in to exists, the field in from
    // exists too.
    if (field) *field = *SettingsSlotField(from, slot);
  }
  // Spare slots travel with the settings whether or not the table records them.
  for (SettingsSlot slot : kSpareSlots) {
    int32_t* field = SettingsSlotField(to, slot);
    if (field) *field = *SettingsSlotField(from, slot);
  }
  to->spareReal1 = from.spareReal1;
  to->spareReal2 = from.spareReal2;
  to->spareReal3 = from.spareReal3;
  std::memcpy(to->spareWords, from.spareWords, sizeof to->spareWords);
  std::memcpy(to->settingsName, from.settingsName, sizeof to->settingsName);
}

namespace {
// Only spareInt9 is kept out of snapshots; its place in slots stays 0.
bool InSnapshot(SettingsSlot slot) { return slot != SettingsSlot::spareInt9; }
}  // namespace

void SnapshotStore(const SettingsRecord& settings, SettingsSnapshot* snapshot) {
  // Zeroing first leaves every slot without a field at 0, along with any padding, so two snapshots
  // of equal settings compare equal byte for byte.
  std::memset(snapshot, 0, sizeof *snapshot);
  // The slots array has vibrance + 1 entries, so every index of this loop fits.
  for (int i = 0; i <= int(SettingsSlot::vibrance); ++i) {
    const SettingsSlot slot = SettingsSlot(i);
    const int32_t* field = SettingsSlotField(settings, slot);
    if (field && InSnapshot(slot)) snapshot->slots[i] = *field;
  }
  std::memcpy(snapshot->spareWords, settings.spareWords, sizeof snapshot->spareWords);
  std::memcpy(snapshot->settingsName, settings.settingsName, sizeof snapshot->settingsName);
  // This keeps the name terminated even when the record's name fills all 260 bytes.
  snapshot->settingsName[kSettingsTextSize - 1] = 0;
}

// Slots without a field here are skipped, so a snapshot taken under another layout writes nothing
// into fields that this record lacks.
void SnapshotRestore(const SettingsSnapshot& snapshot, SettingsRecord* settings) {
  for (int i = 0; i <= int(SettingsSlot::vibrance); ++i) {
    const SettingsSlot slot = SettingsSlot(i);
    int32_t* field = SettingsSlotField(settings, slot);
    if (field && InSnapshot(slot)) *field = snapshot.slots[i];
  }
  std::memcpy(settings->spareWords, snapshot.spareWords, sizeof settings->spareWords);
  std::memcpy(settings->settingsName, snapshot.settingsName, sizeof settings->settingsName);
}
