// ZEM::ParametersIterator: a walk over the properties of a ZEM::Parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

class ParametersImpl;
class ParametersIteratorImpl;

/// Walks the own properties of a set in byte order of their names and answers questions about the current one.
/// `operator*` gives the iterator itself, so a range loop over a set yields iterators:
///
///     for (const ParametersIterator& property : parameters) Use(property.GetName(), property.GetType());
///
/// An iterator stays valid while its set lives and its current property is neither removed nor the whole set
/// replaced (`FromBinary`, `ImportFromString`, assignment); adding or overwriting other properties does not end it.
/// A default-constructed iterator is empty: it compares equal only to another empty one. A past-the-end iterator
/// must be neither moved nor asked about its property. One thread at a time (`IsObject` changes the iterator).
class ZEM_API ParametersIterator {
 public:
  ParametersIterator();
  /// On the first property of `owner` (`begin`), or past its last.
  ParametersIterator(const ParametersImpl& owner, bool begin);
  /// A copy at the same position, with its own copy of the nested set that `IsObject` opened.
  ParametersIterator(const ParametersIterator& other);
  ParametersIterator(ParametersIterator&& other) noexcept;
  ~ParametersIterator();
  ParametersIterator& operator=(const ParametersIterator& other);
  ParametersIterator& operator=(ParametersIterator&& other) noexcept;

  /// Same set and position, or both empty. Opened nested sets take no part.
  bool operator==(const ParametersIterator& other) const;
  bool operator!=(const ParametersIterator& other) const { return !(*this == other); }
  /// Moves to the next property and closes the nested set; nothing on an empty iterator.
  ParametersIterator& operator++();
  ParametersIterator operator++(int);
  ParametersIterator& operator*() { return *this; }
  const ParametersIterator& operator*() const { return *this; }

  VELUnicodeString GetName() const;
  /// The name as stored; valid while the property exists.
  const std::string& GetNameAsString() const;
  /// The stored payload size in bytes: a scalar's width, a string's bytes, an array's element bytes, a buffer's
  /// bytes; 0 for a buffer array.
  uint64_t GetSize() const;
  /// The value type name: one of the 30 names, or a nested set's object type, an array of sets' element type
  /// followed by "[]", an object reference's type. "" for an empty iterator.
  std::string GetTypeAsString() const;
  VELUnicodeString GetType() const;
  /// The value as text, strings escaped for `quote` and not quoted themselves; E_FAIL for an empty iterator.
  long GetValueAsString(VELUnicodeString& text, const VELUnicodeString& quote) const;
  long GetValueAsString(VELUnicodeString& text) const;
  /// True when the current value is a nested set that reads; it is then opened for `ObjectBegin`/`ObjectEnd`
  /// until the iterator moves, is assigned to or `IsObject` is asked again.
  bool IsObject() const;
  bool IsObjectArray() const;
  /// The walk of the opened nested set; empty iterators when none is open.
  ParametersIterator ObjectBegin() const;
  ParametersIterator ObjectEnd() const;
  /// Whether the value fits a property declared as `type` (an array of it with `isArray`).
  bool CheckType(const std::string& type, bool isArray) const;

 private:
  std::unique_ptr<ParametersIteratorImpl> impl_;
};

}  // namespace ZEM
