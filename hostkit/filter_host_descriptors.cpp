// The host's descriptor procedures: the read and write tables a plug-in gets in its
// filter record, over the descriptor store (host_descriptors.h).
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include "hostkit/filter_host_internal.h"
#include "hostkit/host_descriptors.h"

namespace {

// A key array longer than this is taken as one without its terminating zero.
constexpr size_t kMaxKeys = 1024;

}  // namespace

// ---- store life cycle ------------------------------------------------------------------

Handle MakeDescriptorHandle(TestHost& host, const std::vector<DescriptorItem>& items) {
  const std::vector<uint8_t> bytes = SerializeDescriptor(items);
  Handle h = NewTrackedHandle(host, int32_t(bytes.size()));
  if (h) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

bool ReadDescriptorHandle(TestHost& host, Handle handle, std::vector<DescriptorItem>* items) {
  TrackedHandle* block = FindLiveHandle(host, handle);
  if (!block) return false;
  return ParseDescriptor(reinterpret_cast<const uint8_t*>(block->data), size_t(block->size), items);
}

// Runs when a run ends. Each kind of session left open is reported once with its count, for
// example "2 descriptor reader(s) left open". All sessions are then dropped, so their tokens
// become unknown to FindReader and FindWriter.
void CloseDescriptorSessions(TestHost& host) {
  if (!host.state->readSessions.empty()) {
    ReportProblem(host, std::to_string(host.state->readSessions.size()) +
                            " descriptor reader(s) left open");
  }
  if (!host.state->writeSessions.empty()) {
    ReportProblem(host, std::to_string(host.state->writeSessions.size()) +
                            " descriptor writer(s) left open");
  }
  host.state->readSessions.clear();
  host.state->writeSessions.clear();
}

// ---- read procedures ---------------------------------------------------------------------

namespace {

// A token is the address of its session object, so lookup is a linear pointer comparison. With no
// active host the answer is null and nothing is reported. A token that was never opened, or whose
// session CloseReader or CloseDescriptorSessions has already erased, is reported as a problem.
ReadSession* FindReader(TestHost* host, PIReadDescriptor token) {
  if (!host) return nullptr;
  for (auto& session : host->state->readSessions) {
    if (session.get() == token) return session.get();
  }
  ReportProblem(*host, "descriptor procedure called with an unknown reader");
  return nullptr;
}

// Errors are sticky: the first real error wins over later ones and over coercions.
OSErr NoteReadResult(ReadSession* session, OSErr err) {
  // Example: coercedParamErr is noted first and paramErr later, so paramErr replaces it. Once
  // paramErr is stored, later memFullErr or coercedParamErr calls leave it alone. Any error is
  // still returned unchanged, so callers can answer with it directly.
  if (err != noErr && (session->error == noErr || session->error == coercedParamErr)) {
    session->error = err;
  }
  return err;
}

// The item the last getKeyProc delivered, or null (paramErr) when there is none.
const DescriptorItem* CurrentItem(PIReadDescriptor token, ReadSession** sessionOut) {
  ReadSession* session = FindReader(ActiveHost(), token);
  *sessionOut = session;
  if (!session) return nullptr;
  // A value read before any getKeyProc, or after getKeyProc has answered false, leaves paramErr in
  // the session and returns null.
  if (!session->current) NoteReadResult(session, paramErr);
  // Every value read can fail; its procedure then answers paramErr.
  if (session->current && FailHere(*ActiveHost(), "descriptor read")) {
    // The injected failure is remembered as memFullErr, so closeReadDescriptorProc later reports
    // it even though the value procedure itself answers paramErr.
    NoteReadResult(session, memFullErr);
    return nullptr;
  }
  return session->current;
}

// Only these two types are coerced between integers and floats; every other type mismatch is a
// plain paramErr.
bool IsNumberType(DescriptorTypeID type) {
  return type == typeFloat || type == kTypeUnitFloat;
}

PIReadDescriptor HOSTCALL OpenReader(Handle descriptor, DescriptorKeyID* keyArray) {
  TestHost* host = ActiveHost();
  // Because of the order of the `||`, FailHere is only reached with a host and a non-null
  // descriptor, so calls rejected for those reasons do not count as failure points.
  if (!host || !descriptor || FailHere(*host, "openReadDescriptorProc")) return nullptr;
  return GuardedCall<PIReadDescriptor>(nullptr, [&]() -> PIReadDescriptor {
    auto session = std::make_unique<ReadSession>();
    // The items are parsed into the session once, at open. Later reads walk this copy and never
    // look at the handle again.
    if (!ReadDescriptorHandle(*host, descriptor, &session->items)) {
      // The descriptor the host attached may be damaged (a corrupt action file): the
      // host answers it with no reader. Any other handle is the plug-in's mistake.
      if (descriptor != host->state->descriptorParameters.descriptor)
        ReportProblem(*host, "openReadDescriptorProc given a handle that is not a live descriptor");
      return nullptr;
    }
    // The plug-in's own key array is kept so that GetKey can zero its entries in place. The array
    // must therefore stay valid until the reader is closed.
    session->keyArray = keyArray;
    if (keyArray) {
      // Keys are copied up to the first zero entry, capped at kMaxKeys (1024).
      for (size_t i = 0; i < kMaxKeys && keyArray[i] != 0; ++i) session->expectedKeys.push_back(keyArray[i]);
    }
    // `delivered` runs parallel to `expectedKeys`, one flag per expected key.
    session->delivered.assign(session->expectedKeys.size(), false);
    // The raw pointer is taken before the unique_ptr moves into the list. The list owns the
    // session; the object itself never moves, so the token stays valid until close.
    ReadSession* token = session.get();
    host->state->readSessions.push_back(std::move(session));
    return token;
  });
}

OSErr HOSTCALL CloseReader(PIReadDescriptor token) {
  TestHost* host = ActiveHost();
  ReadSession* session = FindReader(host, token);
  if (!session) return paramErr;
  // A failing close still ends the session.
  const OSErr err = FailHere(*host, "closeReadDescriptorProc") ? OSErr(memFullErr) : session->error;
  auto& sessions = host->state->readSessions;
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [&](const std::unique_ptr<ReadSession>& s) { return s.get() == session; }),
                 sessions.end());
  return err;
}

HostBoolean HOSTCALL GetKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type,
                            int32_t* flags) {
  ReadSession* session = FindReader(ActiveHost(), token);
  // Items come back in stored order, one per call. Once past the end, `current` is cleared so that
  // later value reads fail with paramErr, and the answer is 0.
  if (!session || session->next >= session->items.size()) {
    if (session) session->current = nullptr;
    return 0;
  }
  // `current` points into `session->items`, which is not changed after open, so the pointer stays
  // valid until close.
  const DescriptorItem& item = session->items[session->next++];
  session->current = &item;
  if (key) *key = item.key;
  if (type) *type = item.type;
  if (flags) *flags = 0;
  // Mark the key as supplied in the plug-in's array (first entry not yet cleared).
  for (size_t i = 0; i < session->expectedKeys.size(); ++i) {
    // Only the first uncleared matching entry is cleared. Example: with array {A, A, 0} and two
    // items keyed A, the first GetKey clears entry 0 and the second clears entry 1. Items whose
    // keys are absent from the array are still delivered but mark nothing.
    if (!session->delivered[i] && session->expectedKeys[i] == item.key) {
      session->delivered[i] = true;
      session->keyArray[i] = 0;
      break;
    }
  }
  return 1;
}

OSErr HOSTCALL GetInteger(PIReadDescriptor token, int32_t* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (item->type == typeInteger) {
    if (value) *value = item->integer;
    return noErr;
  }
  if (IsNumberType(item->type)) {
    // Floats are rounded half away from zero by std::lround: 2.5 gives 3 and -2.5 gives -3. The
    // read still reports coercedParamErr.
    if (value) *value = int32_t(std::lround(item->number));
    return NoteReadResult(session, coercedParamErr);
  }
  return NoteReadResult(session, paramErr);
}

OSErr HOSTCALL GetPinnedInteger(PIReadDescriptor token, int32_t min, int32_t max, int32_t* value) {
  ReadSession* session;
  int32_t v = 0;
  OSErr err = GetInteger(token, &v);
  // A hard error from GetInteger ends the read here. This also guarantees that `session` is
  // non-null below, because an unknown token already failed inside GetInteger.
  if (err != noErr && err != coercedParamErr) return err;
  // Called again only to obtain the session pointer. Like every CurrentItem call, it also passes
  // the descriptor read failure point once more.
  CurrentItem(token, &session);
  // Example: min 0, max 100 and a stored 150 give 100 with coercedParamErr. A stored float 2.6
  // rounds to 3, stays in range, and keeps the coercedParamErr from GetInteger.
  if (v < min || v > max) {
    v = v < min ? min : max;
    err = NoteReadResult(session, coercedParamErr);
  }
  if (value) *value = v;
  return err;
}

OSErr HOSTCALL GetFloat(PIReadDescriptor token, double* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (item->type == typeFloat) {
    if (value) *value = item->number;
    return noErr;
  }
  // Integers widen exactly, and a unit float gives its number with the unit dropped. Both count as
  // coercions.
  if (item->type == typeInteger || item->type == kTypeUnitFloat) {
    if (value) *value = item->type == typeInteger ? double(item->integer) : item->number;
    return NoteReadResult(session, coercedParamErr);
  }
  return NoteReadResult(session, paramErr);
}

OSErr HOSTCALL GetUnitFloat(PIReadDescriptor token, DescriptorUnitID* unit, double* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  // A plain float is refused here rather than coerced.
  if (item->type != kTypeUnitFloat) return NoteReadResult(session, paramErr);
  if (unit) *unit = item->unit;
  if (value) *value = item->number;
  return noErr;
}

OSErr PinFloat(ReadSession* session, OSErr err, const double* min, const double* max, double* value) {
  if (err != noErr && err != coercedParamErr) return err;
  if (min && *value < *min) {
    *value = *min;
    err = NoteReadResult(session, coercedParamErr);
  } else if (max && *value > *max) {
    *value = *max;
    err = NoteReadResult(session, coercedParamErr);
  }
  return err;
}

OSErr HOSTCALL GetPinnedFloat(PIReadDescriptor token, double* min, double* max, double* value) {
  ReadSession* session;
  double v = 0;
  OSErr err = GetFloat(token, &v);
  CurrentItem(token, &session);
  // Only an unknown token leaves `session` null. A wrong type reaches PinFloat as paramErr, which
  // passes through with the value left at 0.
  if (!session) return paramErr;
  err = PinFloat(session, err, min, max, &v);
  if (value) *value = v;
  return err;
}

OSErr HOSTCALL GetPinnedUnitFloat(PIReadDescriptor token, double* min, double* max,
                                  DescriptorUnitID* unit, double* value) {
  ReadSession* session;
  double v = 0;
  // The unit is written only when GetUnitFloat succeeds; a failed read leaves the caller's unit
  // untouched.
  OSErr err = GetUnitFloat(token, unit, &v);
  CurrentItem(token, &session);
  if (!session) return paramErr;
  err = PinFloat(session, err, min, max, &v);
  if (value) *value = v;
  return err;
}

OSErr HOSTCALL GetBoolean(PIReadDescriptor token, HostBoolean* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  // An integer item is not accepted as a boolean; only typeBoolean passes, and any non-zero stored
  // value reads as 1.
  if (item->type != typeBoolean) return NoteReadResult(session, paramErr);
  if (value) *value = item->integer ? 1 : 0;
  return noErr;
}

// Text-like values come back in a new host handle that the plug-in disposes.
OSErr GetBytesHandle(PIReadDescriptor token, DescriptorTypeID wanted, Handle* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (item->type != wanted) return NoteReadResult(session, paramErr);
  // Tracked handles take an int32_t size, so longer contents cannot be copied and are reported as
  // memFullErr.
  if (item->bytes.size() > size_t(INT32_MAX)) return NoteReadResult(session, memFullErr);
  Handle h = NewTrackedHandle(*ActiveHost(), int32_t(item->bytes.size()));
  if (!h) return NoteReadResult(session, memFullErr);
  if (!item->bytes.empty()) std::memcpy(*h, item->bytes.data(), item->bytes.size());
  // When the plug-in passes no out pointer, the fresh handle is disposed at once, so it does not
  // show up among leaked handles.
  if (value) {
    *value = h;
  } else {
    DisposeTrackedHandle(*ActiveHost(), h);
  }
  return noErr;
}

OSErr HOSTCALL GetText(PIReadDescriptor token, Handle* value) {
  return GetBytesHandle(token, typeText, value);
}

OSErr HOSTCALL GetAlias(PIReadDescriptor token, Handle* value) {
  return GetBytesHandle(token, kTypeAlias, value);
}

OSErr HOSTCALL GetEnumerated(PIReadDescriptor token, DescriptorEnumID* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (item->type != typeEnumerated) return NoteReadResult(session, paramErr);
  if (value) *value = item->enumValue;
  return noErr;
}

OSErr HOSTCALL GetClass(PIReadDescriptor token, DescriptorClassID* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  // Any type that IsClassType admits is accepted, and only `classID` is delivered.
  if (!IsClassType(item->type)) return NoteReadResult(session, paramErr);
  if (value) *value = item->classID;
  return noErr;
}

OSErr HOSTCALL GetSimpleReference(PIReadDescriptor token, PIDescriptorSimpleReference* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  // The stored bytes must be exactly one PIDescriptorSimpleReference; they are copied back raw,
  // matching how PutSimpleReference stores them.
  if (item->type != kTypeSimpleReference || item->bytes.size() != sizeof(PIDescriptorSimpleReference)) {
    return NoteReadResult(session, paramErr);
  }
  if (value) std::memcpy(value, item->bytes.data(), sizeof(*value));
  return noErr;
}

OSErr HOSTCALL GetObjectItem(PIReadDescriptor token, DescriptorClassID* type, Handle* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (!IsObjectType(item->type)) return NoteReadResult(session, paramErr);
  // The class is written before the handle is made, so it is already set even when GetBytesHandle
  // fails. The item's own type is passed so that the type check inside GetBytesHandle always
  // matches.
  if (type) *type = item->classID;
  return GetBytesHandle(token, item->type, value);
}

OSErr HOSTCALL GetCount(PIReadDescriptor token, uint32_t* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (item->type != typeInteger) return NoteReadResult(session, paramErr);
  // Counts are stored as integers; a negative one reads back through the unsigned conversion, for
  // example -1 gives 4294967295.
  if (value) *value = uint32_t(item->integer);
  return noErr;
}

OSErr HOSTCALL GetString(PIReadDescriptor token, unsigned char* value) {
  ReadSession* session;
  const DescriptorItem* item = CurrentItem(token, &session);
  if (!item) return paramErr;
  if (item->type != typeText) return NoteReadResult(session, paramErr);
  // The caller's buffer must hold 256 bytes: one length byte plus up to 255 characters. Example:
  // 300 bytes of text give length 255 and coercedParamErr.
  const size_t n = std::min<size_t>(item->bytes.size(), 255);
  if (value) {
    value[0] = uint8_t(n);
    // A Pascal string: its length byte ends it, not a NUL.
    std::memcpy(value + 1, item->bytes.data(), n);  // NOLINT(bugprone-not-null-terminated-result)
  }
  if (n == item->bytes.size()) return noErr;
  return NoteReadResult(session, coercedParamErr);  // truncated to 255 characters
}

// ---- write procedures --------------------------------------------------------------------

WriteSession* FindWriter(TestHost* host, PIWriteDescriptor token) {
  if (!host) return nullptr;
  for (auto& session : host->state->writeSessions) {
    if (session.get() == token) return session.get();
  }
  ReportProblem(*host, "descriptor procedure called with an unknown writer");
  return nullptr;
}

// Items are appended in call order, which becomes the order a reader delivers them once the
// descriptor is closed and reopened. The failure point comes after token validation, so unknown
// tokens do not use one up.
OSErr Put(PIWriteDescriptor token, DescriptorItem item) {
  WriteSession* session = FindWriter(ActiveHost(), token);
  if (!session) return paramErr;
  if (FailHere(*ActiveHost(), "descriptor put")) return memFullErr;
  return GuardedCall<OSErr>(memFullErr, [&]() -> OSErr {
    session->items.push_back(std::move(item));
    return noErr;
  });
}

// Copies a plug-in handle's contents; false for a handle the host does not know.
bool HandleBytes(Handle h, std::string* out) {
  TestHost* host = ActiveHost();
  if (!host) return false;
  TrackedHandle* block = FindLiveHandle(*host, h);
  if (!block) {
    ReportProblem(*host, "descriptor put procedure given an unknown handle");
    return false;
  }
  return GuardedCall(false, [&] {
    // The bytes are copied, so the plug-in keeps ownership of its handle and may dispose it right
    // after the put.
    out->assign(block->data, size_t(block->size));
    return true;
  });
}

PIWriteDescriptor HOSTCALL OpenWriter() {
  TestHost* host = ActiveHost();
  if (!host || FailHere(*host, "openWriteDescriptorProc")) return nullptr;
  return GuardedCall<PIWriteDescriptor>(nullptr, [&]() -> PIWriteDescriptor {
    // The list owns each writer, and its address serves as the token.
    host->state->writeSessions.push_back(std::make_unique<WriteSession>());
    return host->state->writeSessions.back().get();
  });
}

OSErr HOSTCALL CloseWriter(PIWriteDescriptor token, Handle* newDescriptor) {
  TestHost* host = ActiveHost();
  WriteSession* session = FindWriter(host, token);
  if (!session) return paramErr;
  // A failing close still ends the session, with no descriptor made.
  Handle h = FailHere(*host, "closeWriteDescriptorProc")
                 ? nullptr
                 : GuardedCall<Handle>(nullptr, [&] { return MakeDescriptorHandle(*host, session->items); });
  auto& sessions = host->state->writeSessions;
  sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                [&](const std::unique_ptr<WriteSession>& s) { return s.get() == session; }),
                 sessions.end());
  // With a null out pointer the new handle is disposed, and the answer is still noErr.
  if (newDescriptor) {
    *newDescriptor = h;
  } else if (h) {
    DisposeTrackedHandle(*host, h);
  }
  // memFullErr covers both the injected close failure and a failed handle allocation.
  return h ? noErr : memFullErr;
}

OSErr HOSTCALL PutInteger(PIWriteDescriptor token, DescriptorKeyID key, int32_t value) {
  return Put(token, IntegerItem(key, value));
}

OSErr HOSTCALL PutFloat(PIWriteDescriptor token, DescriptorKeyID key, const double* value) {
  // A null value is rejected before the token is looked up, so such a call neither reports an
  // unknown writer nor uses a failure point.
  if (!value) return paramErr;
  return Put(token, FloatItem(key, *value));
}

OSErr HOSTCALL PutUnitFloat(PIWriteDescriptor token, DescriptorKeyID key, DescriptorUnitID unit,
                            const double* value) {
  if (!value) return paramErr;
  // The item is built as a float and then retyped, so the number sits in the field the readers use
  // for unit floats.
  DescriptorItem item = FloatItem(key, *value);
  item.type = kTypeUnitFloat;
  item.unit = unit;
  return Put(token, item);
}

OSErr HOSTCALL PutBoolean(PIWriteDescriptor token, DescriptorKeyID key, HostBoolean value) {
  return Put(token, BooleanItem(key, value != 0));
}

OSErr PutBytes(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
               DescriptorClassID classID, Handle value) {
  DescriptorItem item;
  item.key = key;
  item.type = type;
  item.classID = classID;
  // An unknown handle answers paramErr before Put runs, so no item is added and no failure point
  // is met.
  if (!HandleBytes(value, &item.bytes)) return paramErr;
  return Put(token, std::move(item));
}

OSErr HOSTCALL PutText(PIWriteDescriptor token, DescriptorKeyID key, Handle value) {
  return PutBytes(token, key, typeText, 0, value);
}

OSErr HOSTCALL PutAlias(PIWriteDescriptor token, DescriptorKeyID key, Handle value) {
  return PutBytes(token, key, kTypeAlias, 0, value);
}

OSErr HOSTCALL PutEnumerated(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                             DescriptorEnumID value) {
  return Put(token, EnumeratedItem(key, type, value));
}

OSErr PutClassOf(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                 DescriptorClassID value) {
  // Shared by putClassProc and putScopedClassProc, which differ only in the type tag.
  DescriptorItem item;
  item.key = key;
  item.type = type;
  item.classID = value;
  return Put(token, item);
}

OSErr HOSTCALL PutClass(PIWriteDescriptor token, DescriptorKeyID key, DescriptorClassID value) {
  return PutClassOf(token, key, kTypeClass, value);
}

OSErr HOSTCALL PutScopedClass(PIWriteDescriptor token, DescriptorKeyID key, DescriptorClassID value) {
  return PutClassOf(token, key, kTypeScopedClass, value);
}

OSErr HOSTCALL PutSimpleReference(PIWriteDescriptor token, DescriptorKeyID key,
                                  const PIDescriptorSimpleReference* value) {
  if (!value) return paramErr;
  DescriptorItem item;
  item.key = key;
  item.type = kTypeSimpleReference;
  return GuardedCall<OSErr>(memFullErr, [&] {
    // The structure is stored as raw bytes of its exact size, which GetSimpleReference checks on
    // reading.
    item.bytes.assign(reinterpret_cast<const char*>(value), sizeof(*value));
    return Put(token, std::move(item));
  });
}

OSErr HOSTCALL PutObject(PIWriteDescriptor token, DescriptorKeyID key, DescriptorClassID type,
                         Handle value) {
  // The object's class travels in `classID`, and GetObjectItem hands it back.
  return PutBytes(token, key, kTypeObject, type, value);
}

OSErr HOSTCALL PutScopedObject(PIWriteDescriptor token, DescriptorKeyID key, DescriptorClassID type,
                               Handle value) {
  return PutBytes(token, key, kTypeScopedObject, type, value);
}

OSErr HOSTCALL PutCount(PIWriteDescriptor token, DescriptorKeyID key, uint32_t count) {
  // The count is stored as an int32_t bit pattern: 4294967295 is stored as -1, so getCountProc
  // returns 4294967295 while getIntegerProc returns -1.
  return Put(token, IntegerItem(key, int32_t(count)));
}

OSErr HOSTCALL PutString(PIWriteDescriptor token, DescriptorKeyID key, const unsigned char* value) {
  if (!value) return paramErr;
  return GuardedCall<OSErr>(memFullErr, [&] {
    // A Pascal string: its first byte gives the length (0 to 255), and that many characters are
    // copied from the bytes after it, with no NUL needed.
    return Put(token, TextItem(key, std::string(reinterpret_cast<const char*>(value + 1), value[0])));
  });
}

}  // namespace

void FillDescriptorProcs(ReadDescriptorProcs* read, WriteDescriptorProcs* write,
                         const HostFaults& faults) {
  *read = ReadDescriptorProcs{};
  read->readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
  // The count claims 17 while every procedure is still filled in.
  read->numReadDescriptorProcs = faults.readProcsCount17 ? 17 : kCurrentReadDescriptorProcsCount;
  read->openReadDescriptorProc = OpenReader;
  read->closeReadDescriptorProc = CloseReader;
  read->getKeyProc = GetKey;
  read->getIntegerProc = GetInteger;
  read->getFloatProc = GetFloat;
  read->getUnitFloatProc = GetUnitFloat;
  read->getBooleanProc = GetBoolean;
  read->getTextProc = GetText;
  read->getAliasProc = GetAlias;
  read->getEnumeratedProc = GetEnumerated;
  read->getClassProc = GetClass;
  read->getSimpleReferenceProc = GetSimpleReference;
  read->getObjectProc = GetObjectItem;
  read->getCountProc = GetCount;
  read->getStringProc = GetString;
  read->getPinnedIntegerProc = GetPinnedInteger;
  read->getPinnedFloatProc = GetPinnedFloat;
  read->getPinnedUnitFloatProc = faults.readProcsNullProc ? nullptr : GetPinnedUnitFloat;

  *write = WriteDescriptorProcs{};
  write->writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
  write->numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
  write->openWriteDescriptorProc = OpenWriter;
  write->closeWriteDescriptorProc = CloseWriter;
  // Both tables were zeroed first, so returning here leaves every put procedure null while open
  // and close stay available.
  if (faults.writeProcsMissing) return;
  write->putIntegerProc = PutInteger;
  write->putFloatProc = PutFloat;
  write->putUnitFloatProc = PutUnitFloat;
  write->putBooleanProc = PutBoolean;
  write->putTextProc = PutText;
  write->putAliasProc = PutAlias;
  write->putEnumeratedProc = PutEnumerated;
  write->putClassProc = PutClass;
  write->putSimpleReferenceProc = PutSimpleReference;
  write->putObjectProc = PutObject;
  write->putCountProc = PutCount;
  write->putStringProc = PutString;
  write->putScopedClassProc = PutScopedClass;
  write->putScopedObjectProc = PutScopedObject;
}
