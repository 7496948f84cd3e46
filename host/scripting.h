// Recorded actions: the settings go into the host's scripting descriptor at Finish and
// come back from it at Start when an action is played. Which fields, under which keys,
// in which order and range, is the product's parameter table.
#pragma once

#include <cstdint>

// True when the host holds a descriptor the plug-in can read (never for 'PSP8' and
// 'PSP9' hosts, whose descriptor support is not to be trusted, nor when no descriptor
// is attached).
bool HasRecordedParams();
// Fills the SettingsRecord from the host's descriptor and decides whether the dialog is
// shown (from the host's play mode); hosts that give no descriptors leave *showDialog
// as it was.
void ReadScriptParams(uint8_t* showDialog);
// Writes the settings into a new descriptor for the host to record.
void WriteScriptParams();
