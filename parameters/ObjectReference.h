// ZEM::ObjectReference: a pointer to an object of this process, stored under a type name.
#pragma once

#include <cstdint>
#include <vector>

#include "HX/Binary.h"
#include "VEL/UnicodeString.h"

namespace ZEM {

/// The value of an "objectReference" property: envelope kind 5, the type name, the writer's process id, a flag and
/// the pointers. A pointer is given back only to the process that wrote it, for the type it was written under: a
/// process id alone is no proof (ids repeat across machines and containers, and bytes can be forged), so only
/// (pointer, type) pairs that this process stored resolve.
class ObjectReference {
 public:
  ObjectReference() = default;
  /// One pointer of this process, under `type`; the pair is remembered as written by this process.
  ObjectReference(void* pointer, const VELUnicodeString& type);

  HX::Binary Serialize() const;
  /// Fills the reference from a blob; any fault empties it and gives E_FAIL.
  long ReadFrom(const HX::Binary& blob);
  /// Empties the reference; E_FAIL.
  long Clear();
  /// The pointer when this process stored it under `type` as the one pointer of an unflagged reference; else null.
  void* GetPointer(const VELUnicodeString& type) const;

 private:
  std::vector<void*> pointers_;
  int32_t processId_ = 0;
  VELUnicodeString type_;
  bool flag_ = false;
};

}  // namespace ZEM
