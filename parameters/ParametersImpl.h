// ZEM::ParametersImpl: the body of a ZEM::Parameters, for the rooms above parameters/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HX/Binary.h"
#include "HX/BinaryWriter.h"
#include "HX/StringView.h"
#include "ZEM/Export.h"
#include "ZEM/Parameters.h"
#include "parameters/DeclaredDefinition.h"
#include "parameters/PropertyMap.h"
#include "parameters/TypeRegistry.h"
#include "parameters/ValueBlob.h"
#include "platform/kernel/BriefMutex.h"

namespace JSON {
class JIStream;
class JOStream;
}  // namespace JSON

namespace ZEM {

/// Named value blobs in byte order of the names, an object type, the registry the set is bound to and an optional
/// link to the declared definition whose defaults stand in for absent properties. Every stored blob is one complete
/// value blob; every reader of a blob still checks its bounds, since blobs arrive from peers unvalidated.
/// The link of a set to its declared definition. A check links a set that its callers only read, so two threads
/// may store and load it at once; a small pool of guards, chosen by address, guards every link.
class ZEM_INTERNAL DefinitionLink {
 public:
  DefinitionLink() = default;
  DefinitionLink(const DefinitionLink&) = delete;
  DefinitionLink& operator=(const DefinitionLink&) = delete;

  std::shared_ptr<const DeclaredDefinition> Load() const {
    // Most sets (every message, every decoded argument set) never link: they read the pointer and take no lock.
    if (!current_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(Guard());
    return definition_;
  }
  /// Whether `definition` is the one linked now; a store on another thread may change that at once.
  bool IsLinkedTo(const DeclaredDefinition* definition) const {
    return current_.load(std::memory_order_acquire) == definition;
  }
  void Store(std::shared_ptr<const DeclaredDefinition> definition) {
    // Storing the link that is there changes nothing (a check that passes links its set again each time, and a
    // cleared set is cleared again); a store racing with it is as if it came after.
    if (IsLinkedTo(definition.get())) return;
    {
      std::lock_guard lock(Guard());
      definition_.swap(definition);
      current_.store(definition_.get(), std::memory_order_release);
    }
    // The old definition, if this was its last link, is released outside the lock.
  }

 private:
  /// Held for a copy or a swap of the link's pointer and nothing more, never across a call out: a mutex would cost a
  /// call to lock and one to unlock on every link and unlink of a set (twice a served call).
  HX::kernel::FlagLock& Guard() const;

  std::shared_ptr<const DeclaredDefinition> definition_;  // guarded by Guard()
  // Written under Guard(): what definition_ points to. While it points to a definition, definition_ holds it, so no
  // other definition can take its address.
  std::atomic<const DeclaredDefinition*> current_{nullptr};
};

class ZEM_INTERNAL ParametersImpl {
 public:
  using PropertyMap = ZEM::PropertyMap;

  explicit ParametersImpl(const TypeRegistry& registry);
  /// Same registry, type and properties; the definition link only when ZEM_PARAMETERS_DEFAULT_VALUE is set.
  ParametersImpl(const ParametersImpl& other);
  /// Type and properties as the copy; the registry stays this body's own.
  ParametersImpl& operator=(const ParametersImpl& other);
  ~ParametersImpl();

  /// A handle with a new empty untyped body on `registry`; the other rooms build their constructors on it.
  static Parameters MakeHandle(const TypeRegistry& registry);
  static ParametersImpl& Of(Parameters& parameters) { return *parameters.impl_; }
  static const ParametersImpl& Of(const Parameters& parameters) { return *parameters.impl_; }

  const TypeRegistry& GetRegistry() const { return *registry_; }
  Parameters CreateEmptyParameters() const;
  Parameters* NewEmptyParameters() const;
  /// Hands the text to the registry's error publisher, which publishes it later on a node; E_FAIL.
  long PublishError(const std::string& text) const { return registry_->PublishError(text); }
  /// Object type "Parameters", no definition link, no property; the registry stays.
  void Reset() {
    // Most resets find the set so already (a kept set read again, a message whose set was never filled).
    if (properties_.empty() && definition_.IsLinkedTo(nullptr) && objectType_ == kUntypedName) return;
    Clear();
  }
  /// As `Reset`, under the object type read from a binary form (an empty name stays empty): what `FromBinary` does
  /// before it stores the form's entries, for a reader that stores them itself.
  void ResetAs(std::string_view type);

  // Object type and definition link.

  const std::string& GetObjectType() const { return objectType_; }
  /// Without any check; "" gives "Parameters".
  void SetObjectType(std::string type);
  std::shared_ptr<const DeclaredDefinition> GetDeclaredDefinition() const { return definition_.Load(); }
  /// Sets or (with null) clears the link. Also used by a successful check of a set that is otherwise only read:
  /// the link is guarded, so checks of one set on two threads do not race.
  void SetDeclaredDefinition(std::shared_ptr<const DeclaredDefinition> definition) const;
  bool IsLinkedTo(const DeclaredDefinition* definition) const { return definition_.IsLinkedTo(definition); }
  /// Checked declaration (see ZEM::Parameters::DeclareAsObject) of this body, whose handle is `self`; `force`
  /// repeats the check for the current type.
  long DeclareAsObject(const std::string& type, Parameters& self, bool force);

  // Properties.

  const PropertyMap& Properties() const { return properties_; }
  PropertyMap::const_iterator PropertiesBegin() const { return properties_.begin(); }
  PropertyMap::const_iterator PropertiesEnd() const { return properties_.end(); }
  PropertyMap::const_iterator FindProperty(HX::StringView key) const { return properties_.find(key.View()); }
  /// The own blob of `key`, else the blob of a declared default (followed through the defaults' own links);
  /// `holder` receives the set in which it was found. Null when there is none.
  const HX::Binary* FindWithDefaults(HX::StringView key, const ParametersImpl** holder = nullptr) const;
  /// Stores a finished blob under `key`, replacing any value.
  void Store(std::string_view key, HX::Binary blob);
  bool HasOwnZEMProperty(HX::StringView key) const { return FindProperty(key) != properties_.end(); }
  bool HasOwnZEMPropertyWithType(HX::StringView key, std::string_view type) const;
  bool Exists(HX::StringView key) const { return FindWithDefaults(key) != nullptr; }
  /// As `Exists`; `type` receives the value type name of the blob found.
  bool Exists(HX::StringView key, std::string& type) const;
  /// True when the own value, or else a declared default, has that value type name.
  bool ExistsWithType(HX::StringView key, std::string_view type) const;
  bool RemoveProperty(HX::StringView key);
  bool IsEmpty() const { return properties_.empty(); }
  long Extract(HX::StringView key, Parameters& target, std::string_view newKey) const;
  long ExtractWithDefaultValue(HX::StringView key, Parameters& target, std::string_view newKey) const;
  /// S_FALSE when `other` is empty; a different object type makes this set untyped.
  long OverrideWith(const ParametersImpl& other);

  // Typed values. Reads fall back on declared defaults, except those of buffers; a read succeeds only for the exact
  // tag. `T` is one of the scalar C types of the value-type list.

  template <class T>
  long WriteScalar(std::string_view key, T value) {
    Store(key, ValueBlob::Scalar(value));
    return S_OK;
  }
  template <class T>
  long ReadScalar(HX::StringView key, T& value) const {
    const HX::Binary* blob = FindWithDefaults(key);
    return blob ? ValueBlob::ReadScalar(*blob, value) : E_FAIL;
  }
  template <class T>
  long WriteArray(std::string_view key, const T* values, size_t count) {
    Store(key, ValueBlob::Array(values, count));
    return S_OK;
  }
  template <class T>
  long WriteArray(std::string_view key, const std::vector<T>& values) {
    if constexpr (std::is_same_v<T, bool>) {
      Store(key, ValueBlob::BoolArray(values));
      return S_OK;
    } else {
      return WriteArray(key, values.data(), values.size());
    }
  }
  /// Replaces `values` on success only.
  template <class T>
  long ReadArray(HX::StringView key, std::vector<T>& values) const {
    const HX::Binary* blob = FindWithDefaults(key);
    return blob ? ValueBlob::ReadArray(*blob, values) : E_FAIL;
  }

  long WriteBool(std::string_view key, bool value) { return WriteScalar(key, value); }
  long WriteDouble(std::string_view key, double value) { return WriteScalar(key, value); }
  long WriteString(std::string_view key, HX::StringView value);
  /// On failure the std::string form empties `value`; the text form leaves it.
  long ReadString(HX::StringView key, std::string& value) const;
  long ReadString(HX::StringView key, VELUnicodeString& value) const;
  long WriteBoolArray(std::string_view key, const std::vector<bool>& values) { return WriteArray(key, values); }
  long WriteDoubleArray(std::string_view key, const std::vector<double>& values) { return WriteArray(key, values); }
  long WriteStringArray(std::string_view key, const std::vector<std::string>& values);
  long WriteStringArray(std::string_view key, const std::vector<VELUnicodeString>& values);
  /// Replaces `values` on success only.
  long ReadStringArray(HX::StringView key, std::vector<std::string>& values) const;
  long ReadStringArray(HX::StringView key, std::vector<VELUnicodeString>& values) const;
  long WriteBuffer(std::string_view key, const void* data, uint64_t size);
  /// The body of any envelope, shared with the stored blob. Absent: E_FAIL, `buffer` untouched; not an envelope:
  /// E_FAIL and an empty `buffer`.
  long ReadBuffer(HX::StringView key, HX::Binary& buffer) const;
  long WriteBufferArray(std::string_view key, const std::vector<HX::Binary>& buffers);
  /// Appends to `buffers`; an unreadable element appends one empty buffer and stops with E_FAIL.
  long ReadBufferArray(HX::StringView key, std::vector<HX::Binary>& buffers) const;

  /// Stores a JSON number as a declared scalar type: E_FAIL for a name that is not one of the ten number types,
  /// E_INVALIDARG (nothing stored) when the value is out of that type's range or NaN for an integer type.
  long WriteNumberAsType(std::string_view key, std::string_view type, double value);
  /// Stores JSON numbers as a declared number array: each element truncated and reduced to the element width by
  /// its low-order bits (300 as uint8 is 44); E_FAIL for another type name.
  long WriteNumberArrayAsType(std::string_view key, std::string_view type, const std::vector<double>& values);

  // Nested sets and arrays of sets.

  long WriteParameters(std::string_view key, const std::string& type, const Parameters& child);
  long WriteParametersArray(std::string_view key, const std::string& type, const std::vector<const Parameters*>& list);
  long WriteParametersArray(std::string_view key, const std::string& type, const std::vector<Parameters>& list);
  long ReadParameters(HX::StringView key, HX::StringView type, Parameters& out) const;
  /// Reads `blob`, a nested set found under `key` by other means, as `ReadParameters(key, "Parameters", out)` reads
  /// its own blob.
  long ReadParametersFrom(const HX::Binary& blob, HX::StringView key, Parameters& out) const {
    return ReadNestedParameters(blob, key, "Parameters", out, false);
  }
  /// Appends; the first failing element empties the whole list.
  long ReadParametersArray(HX::StringView key, HX::StringView type,
                           std::vector<std::unique_ptr<Parameters>>& out) const;
  /// Appends; on failure `out` is unchanged.
  long ReadParametersArray(HX::StringView key, HX::StringView type, std::vector<Parameters>& out) const;
  /// No type check, no defaults, nothing published.
  long ReadParametersUnchecked(HX::StringView key, Parameters& out) const;
  long ReadParametersArrayUnchecked(HX::StringView key, std::vector<std::unique_ptr<Parameters>>& out) const;

  // Object references.

  long WriteObjectReference(std::string_view key, const VELUnicodeString& type, void* object);
  long ReadObjectReference(HX::StringView key, const VELUnicodeString& type, void*& object) const;

  // Binary form.

  /// Appends the binary form under `type`; with `withDefaults`, the absent declared defaults come first. `Writer`
  /// is `HX::BinaryWriter` or `PiecesWriter`.
  template <class Writer>
  void Serialize(Writer& writer, std::string_view type, bool withDefaults) const;
  /// The exact size of the form without defaults.
  uint64_t GetBinarySize(std::string_view type) const;
  HX::Binary ToBinary(std::string_view type, bool withDefaults) const;
  HX::Binary ToBinary(bool withDefaults) const { return ToBinary(objectType_, withDefaults); }
  /// Replaces the whole content; on E_FAIL the set keeps what was read before the fault.
  long FromBinary(const HX::Binary& binary);
  /// Finds the first "Params", "progress" or "error" entry of an answer message and reads its set into this one.
  long FromAnswerBinary(const HX::Binary& answer, HX::StringView& key);
  /// Stores an array of (set, type name) pairs; an empty list stores `elementType`.
  long WriteParametersArrayEnvelope(std::string_view key, std::string_view elementType,
                                    const std::vector<std::pair<const ParametersImpl*, std::string_view>>& pairs);

  // JSON forms.

  /// Appends the plain form, or with `withTypes` the form of {"type", "value"} members, to `out`, inside
  /// `openLevels` objects and arrays. False, appending nothing, when the text would nest deeper than a JSON reader
  /// accepts.
  bool AppendJSON(bool withTypes, int openLevels, std::string& out) const;
  /// The value text of one property (quote "\""), or a not-found text.
  VELUnicodeString StringifyProperty(const std::string& key) const;
  /// Parses a "json" property into `out`.
  long ReadJSON(HX::StringView key, JSON::JIStream& out) const;
  VELUnicodeString ExportToString() const;
  bool ImportFromString(const VELUnicodeString& text);

 private:
  static constexpr std::string_view kUntypedName = "Parameters";

  /// What `Reset` does to a set that holds something.
  void Clear();
  long ReadNestedParameters(const HX::Binary& blob, HX::StringView key, HX::StringView type, Parameters& out,
                            bool inArray) const;
  bool CheckArrayElement(const Parameters& element, size_t index, const std::string& type, ErrorCollector& all,
                         std::vector<std::pair<const ParametersImpl*, std::string_view>>& pairs) const;
  void LogConsistencyErrors(const std::string& title, const ErrorCollector& errors) const;

  const TypeRegistry* registry_;
  std::string objectType_;
  PropertyMap properties_;
  mutable DefinitionLink definition_;
};

}  // namespace ZEM
