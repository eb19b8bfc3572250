// ZEM::Parameters: the typed property container that carries every call's inputs, answers, progress, errors and
// events.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "HX/Binary.h"
#include "HX/Result.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/ParametersIterator.h"

namespace ZEM {

class Commands;
class ParametersImpl;
class Types;
class TypesImpl;

/// A set of named, typed values. Names are UTF-8 byte strings, ordered and compared byte by byte. Every value has
/// one of 30 value types (see ZEM/ValueTypes.h); a set may itself be a value of another set, alone or in an array.
/// The set has an object type, "Parameters" when untyped, and is bound for life to one type registry, which must
/// outlive it. A set whose object type is a declared type may fall back on that type's default values for absent
/// properties.
///
/// Members that take a key come in a `const char*` form (NUL-terminated UTF-8, used unchanged, never null) and a
/// `VELUnicodeString` form. Results are `long` codes: S_OK, or E_FAIL when a key is absent, a stored value has
/// another type or is malformed, or a check fails. Reads never convert between value types.
///
/// A value, not a resource: copies are independent and cheap (values are shared, immutable byte strings). A set has
/// no lock: several threads may read one set, but none may write it meanwhile.
class ZEM_API Parameters {
 public:
  /// A copy bound to the same registry. It keeps the link to declared default values only when the environment
  /// variable ZEM_PARAMETERS_DEFAULT_VALUE is set (read once per process).
  Parameters(const Parameters& other);
  /// Takes other's content; other may then only be destroyed or assigned to.
  Parameters(Parameters&& other) noexcept;
  /// An empty untyped set bound to the root object's registry.
  explicit Parameters(const Commands& root);
  /// The same, filled from a binary form; a malformed binary leaves what could be read.
  Parameters(const Commands& root, const HX::Binary& binary);
  /// An empty untyped set bound to `types`.
  explicit Parameters(const Types& types);
  /// The same, filled from a binary form; a malformed binary leaves what could be read.
  Parameters(const Types& types, const HX::Binary& binary);
  /// An empty untyped set bound to a registry; the form the system uses inside.
  explicit Parameters(const TypesImpl& types);
  /// The same with an object type, set without any check ("" gives "Parameters").
  Parameters(const TypesImpl& types, const VELUnicodeString& objectType);
  ~Parameters();

  Parameters& operator=(Parameters&& other) noexcept;
  /// Replaces the whole content by a copy of other, registry included (as the copy constructor).
  Parameters& operator=(const Parameters& other);

  /// A new empty untyped set bound to the same registry.
  Parameters CreateEmptyParameters() const;
  /// The same on the heap; the caller owns it.
  Parameters* NewEmptyParameters() const;

  // Object type.

  /// Gives the set the object type `type` after checking it against that declared type; a failed check is logged
  /// and returns its code, keeping the old type. "Parameters" makes the set untyped. Declaring the current type
  /// again checks nothing.
  long DeclareAsObject(const VELUnicodeString& type);
  /// Makes the set untyped and drops its link to declared default values.
  void DeclareAsParameters();
  VELUnicodeString GetObjectType() const;

  // Queries: own values first, then declared default values.

  bool Exists(const VELUnicodeString& key) const;
  bool Exists(const char* key) const;
  /// As above; `type` receives the value type name of what was found, or "" when the key is absent.
  bool Exists(const VELUnicodeString& key, VELUnicodeString& type) const;
  bool Exists(const char* key, VELUnicodeString& type) const;
  /// As above; `type` is left as it was when the key is absent.
  bool Exists(const char* key, std::string& type) const;
  /// True when the own value, or failing that a declared default, of `key` has the value type name `type`.
  bool ExistsWithType(const VELUnicodeString& key, const VELUnicodeString& type) const;
  bool ExistsWithType(const char* key, const VELUnicodeString& type) const;
  /// Own values only.
  bool HasOwnZEMProperty(const VELUnicodeString& key) const;
  bool HasOwnZEMPropertyWithType(const VELUnicodeString& key, const VELUnicodeString& type) const;
  /// No own property; the object type and default values do not count.
  bool IsEmpty() const;
  /// Same object type and the same own values, byte for byte; default values take no part.
  bool operator==(const Parameters& other) const;
  /// The exact size of `ToBinary(false)`.
  uint64_t GetBinarySize() const;

  // Removing and copying properties.

  /// Removes an own property; false when there was none (a declared default may still answer `Exists`).
  bool RemoveProperty(const VELUnicodeString& key);
  bool RemoveProperty(const char* key);
  /// Copies the own value of `key` into `target` under `newKey`, unchecked; E_FAIL when `key` is not an own
  /// property.
  long Extract(const VELUnicodeString& key, Parameters& target, const VELUnicodeString& newKey) const;
  long Extract(const char* key, Parameters& target, const char* newKey) const;
  /// As `Extract`, taking the declared default of `key` (one level) when it is not an own property.
  long ExtractWithDefaultValue(const VELUnicodeString& key, Parameters& target, const VELUnicodeString& newKey) const;
  /// Copies every property of other over this set. S_FALSE, changing nothing, when other is empty; otherwise a
  /// different object type makes this set untyped.
  long OverrideWith(const Parameters& other);

  // Serialised forms (docs/parameters.md gives the wire form).

  /// The binary form under the set's own object type; with `withDefaults`, absent declared defaults are written too.
  HX::Binary ToBinary(bool withDefaults = false) const;
  /// Replaces the whole content by the parsed form, in its bare or its enveloped shape. On E_FAIL the set holds
  /// what was read before the fault.
  long FromBinary(const HX::Binary& binary);
  /// The JSON object of plain values. E_FAIL, with `out` empty, when the text would nest objects and arrays deeper
  /// than a JSON reader accepts (`HX::kNestingLimit` levels).
  long Stringify(VELUnicodeString& out) const;
  /// The JSON object in which every property is {"type", "value"}. E_FAIL, with `out` empty, past the same depth.
  long ToJSONWithType(VELUnicodeString& out) const;
  /// The self-describing JSON text {"version": 3, "type", "content"}; "{}" for an empty untyped set; the empty text,
  /// which no reader takes for a set, when it would nest deeper than a JSON reader accepts.
  VELUnicodeString ExportToString() const;
  /// Reads an export text of version 1, 2 or 3. False when the text is not JSON or of another version (the set is
  /// unchanged) or when its content does not read (the set is then empty and untyped).
  bool ImportFromString(const VELUnicodeString& text);

  // Iteration over the own properties, in byte order of the names.

  ParametersIterator Begin() const;
  ParametersIterator End() const;
  ParametersIterator begin() const { return Begin(); }
  ParametersIterator end() const { return End(); }

  // Numbers and booleans. A read fails when the stored value is of another type, also another width or signedness.

  long ReadBool(const VELUnicodeString& key, bool& value) const;
  long ReadBool(const char* key, bool& value) const;
  long ReadInt8(const VELUnicodeString& key, int8_t& value) const;
  long ReadInt8(const char* key, int8_t& value) const;
  long ReadUint8(const VELUnicodeString& key, uint8_t& value) const;
  long ReadUint8(const char* key, uint8_t& value) const;
  long ReadInt16(const VELUnicodeString& key, int16_t& value) const;
  long ReadInt16(const char* key, int16_t& value) const;
  long ReadUint16(const VELUnicodeString& key, uint16_t& value) const;
  long ReadUint16(const char* key, uint16_t& value) const;
  long ReadInt32(const VELUnicodeString& key, int32_t& value) const;
  long ReadInt32(const char* key, int32_t& value) const;
  long ReadUint32(const VELUnicodeString& key, uint32_t& value) const;
  long ReadUint32(const char* key, uint32_t& value) const;
  long ReadInt64(const VELUnicodeString& key, int64_t& value) const;
  long ReadInt64(const char* key, int64_t& value) const;
  long ReadUint64(const VELUnicodeString& key, uint64_t& value) const;
  long ReadUint64(const char* key, uint64_t& value) const;
  long ReadFloat(const VELUnicodeString& key, float& value) const;
  long ReadFloat(const char* key, float& value) const;
  long ReadDouble(const VELUnicodeString& key, double& value) const;
  long ReadDouble(const char* key, double& value) const;

  long WriteBool(const VELUnicodeString& key, bool value);
  long WriteBool(const char* key, bool value);
  long WriteInt8(const VELUnicodeString& key, int8_t value);
  long WriteInt8(const char* key, int8_t value);
  long WriteUint8(const VELUnicodeString& key, uint8_t value);
  long WriteUint8(const char* key, uint8_t value);
  long WriteInt16(const VELUnicodeString& key, int16_t value);
  long WriteInt16(const char* key, int16_t value);
  long WriteUint16(const VELUnicodeString& key, uint16_t value);
  long WriteUint16(const char* key, uint16_t value);
  long WriteInt32(const VELUnicodeString& key, int32_t value);
  long WriteInt32(const char* key, int32_t value);
  long WriteUint32(const VELUnicodeString& key, uint32_t value);
  long WriteUint32(const char* key, uint32_t value);
  long WriteInt64(const VELUnicodeString& key, int64_t value);
  long WriteInt64(const char* key, int64_t value);
  long WriteUint64(const VELUnicodeString& key, uint64_t value);
  long WriteUint64(const char* key, uint64_t value);
  long WriteFloat(const VELUnicodeString& key, float value);
  long WriteFloat(const char* key, float value);
  long WriteDouble(const VELUnicodeString& key, double value);
  long WriteDouble(const char* key, double value);

  /// Array reads replace the content of `values`, on success only.
  long ReadBoolArray(const VELUnicodeString& key, std::vector<bool>& values) const;
  long ReadBoolArray(const char* key, std::vector<bool>& values) const;
  long ReadInt8Array(const VELUnicodeString& key, std::vector<int8_t>& values) const;
  long ReadInt8Array(const char* key, std::vector<int8_t>& values) const;
  long ReadUint8Array(const VELUnicodeString& key, std::vector<uint8_t>& values) const;
  long ReadUint8Array(const char* key, std::vector<uint8_t>& values) const;
  long ReadInt16Array(const VELUnicodeString& key, std::vector<int16_t>& values) const;
  long ReadInt16Array(const char* key, std::vector<int16_t>& values) const;
  long ReadUint16Array(const VELUnicodeString& key, std::vector<uint16_t>& values) const;
  long ReadUint16Array(const char* key, std::vector<uint16_t>& values) const;
  long ReadInt32Array(const VELUnicodeString& key, std::vector<int32_t>& values) const;
  long ReadInt32Array(const char* key, std::vector<int32_t>& values) const;
  long ReadUint32Array(const VELUnicodeString& key, std::vector<uint32_t>& values) const;
  long ReadUint32Array(const char* key, std::vector<uint32_t>& values) const;
  long ReadInt64Array(const VELUnicodeString& key, std::vector<int64_t>& values) const;
  long ReadInt64Array(const char* key, std::vector<int64_t>& values) const;
  long ReadUint64Array(const VELUnicodeString& key, std::vector<uint64_t>& values) const;
  long ReadUint64Array(const char* key, std::vector<uint64_t>& values) const;
  long ReadFloatArray(const VELUnicodeString& key, std::vector<float>& values) const;
  long ReadFloatArray(const char* key, std::vector<float>& values) const;
  long ReadDoubleArray(const VELUnicodeString& key, std::vector<double>& values) const;
  long ReadDoubleArray(const char* key, std::vector<double>& values) const;

  /// The pointer forms copy `count` elements from `values`, which may be null only when `count` is 0.
  long WriteBoolArray(const VELUnicodeString& key, const std::vector<bool>& values);
  long WriteBoolArray(const char* key, const std::vector<bool>& values);
  long WriteBoolArray(const VELUnicodeString& key, const bool* values, uint64_t count);
  long WriteBoolArray(const char* key, const bool* values, uint64_t count);
  long WriteInt8Array(const VELUnicodeString& key, const std::vector<int8_t>& values);
  long WriteInt8Array(const char* key, const std::vector<int8_t>& values);
  long WriteInt8Array(const VELUnicodeString& key, const int8_t* values, uint64_t count);
  long WriteInt8Array(const char* key, const int8_t* values, uint64_t count);
  long WriteUint8Array(const VELUnicodeString& key, const std::vector<uint8_t>& values);
  long WriteUint8Array(const char* key, const std::vector<uint8_t>& values);
  long WriteUint8Array(const VELUnicodeString& key, const uint8_t* values, uint64_t count);
  long WriteUint8Array(const char* key, const uint8_t* values, uint64_t count);
  long WriteInt16Array(const VELUnicodeString& key, const std::vector<int16_t>& values);
  long WriteInt16Array(const char* key, const std::vector<int16_t>& values);
  long WriteInt16Array(const VELUnicodeString& key, const int16_t* values, uint64_t count);
  long WriteInt16Array(const char* key, const int16_t* values, uint64_t count);
  long WriteUint16Array(const VELUnicodeString& key, const std::vector<uint16_t>& values);
  long WriteUint16Array(const char* key, const std::vector<uint16_t>& values);
  long WriteUint16Array(const VELUnicodeString& key, const uint16_t* values, uint64_t count);
  long WriteUint16Array(const char* key, const uint16_t* values, uint64_t count);
  long WriteInt32Array(const VELUnicodeString& key, const std::vector<int32_t>& values);
  long WriteInt32Array(const char* key, const std::vector<int32_t>& values);
  long WriteInt32Array(const VELUnicodeString& key, const int32_t* values, uint64_t count);
  long WriteInt32Array(const char* key, const int32_t* values, uint64_t count);
  long WriteUint32Array(const VELUnicodeString& key, const std::vector<uint32_t>& values);
  long WriteUint32Array(const char* key, const std::vector<uint32_t>& values);
  long WriteUint32Array(const VELUnicodeString& key, const uint32_t* values, uint64_t count);
  long WriteUint32Array(const char* key, const uint32_t* values, uint64_t count);
  long WriteInt64Array(const VELUnicodeString& key, const std::vector<int64_t>& values);
  long WriteInt64Array(const char* key, const std::vector<int64_t>& values);
  long WriteInt64Array(const VELUnicodeString& key, const int64_t* values, uint64_t count);
  long WriteInt64Array(const char* key, const int64_t* values, uint64_t count);
  long WriteUint64Array(const VELUnicodeString& key, const std::vector<uint64_t>& values);
  long WriteUint64Array(const char* key, const std::vector<uint64_t>& values);
  long WriteUint64Array(const VELUnicodeString& key, const uint64_t* values, uint64_t count);
  long WriteUint64Array(const char* key, const uint64_t* values, uint64_t count);
  long WriteFloatArray(const VELUnicodeString& key, const std::vector<float>& values);
  long WriteFloatArray(const char* key, const std::vector<float>& values);
  long WriteFloatArray(const VELUnicodeString& key, const float* values, uint64_t count);
  long WriteFloatArray(const char* key, const float* values, uint64_t count);
  long WriteDoubleArray(const VELUnicodeString& key, const std::vector<double>& values);
  long WriteDoubleArray(const char* key, const std::vector<double>& values);
  long WriteDoubleArray(const VELUnicodeString& key, const double* values, uint64_t count);
  long WriteDoubleArray(const char* key, const double* values, uint64_t count);

  // Strings, stored as UTF-8 bytes.

  long ReadString(const VELUnicodeString& key, VELUnicodeString& value) const;
  long ReadString(const char* key, VELUnicodeString& value) const;
  /// On failure `value` is emptied (the text forms leave their output as it was).
  long ReadString(const char* key, std::string& value) const;
  long WriteString(const VELUnicodeString& key, const VELUnicodeString& value);
  long WriteString(const char* key, const VELUnicodeString& value);
  long WriteString(const VELUnicodeString& key, const char* value);
  long WriteString(const char* key, const char* value);
  long WriteString(const char* key, const std::string& value);

  /// String-array reads replace the content of `values`, on success only.
  long ReadStringArray(const VELUnicodeString& key, std::vector<VELUnicodeString>& values) const;
  long ReadStringArray(const char* key, std::vector<VELUnicodeString>& values) const;
  long ReadStringArray(const char* key, std::vector<std::string>& values) const;
  long WriteStringArray(const VELUnicodeString& key, const std::vector<std::string>& values);
  long WriteStringArray(const char* key, const std::vector<std::string>& values);
  long WriteStringArray(const VELUnicodeString& key, std::initializer_list<std::string> values);
  long WriteStringArray(const char* key, std::initializer_list<std::string> values);
  long WriteStringArray(const VELUnicodeString& key, const std::vector<VELUnicodeString>& values);
  long WriteStringArray(const char* key, const std::vector<VELUnicodeString>& values);
  long WriteStringArray(const VELUnicodeString& key, const VELUnicodeString* values, uint64_t count);
  long WriteStringArray(const char* key, const VELUnicodeString* values, uint64_t count);

  // Buffers: own values only, no declared defaults.

  /// The bytes of a buffer value, shared with the set (not copied).
  long ReadBuffer(const VELUnicodeString& key, HX::Binary& buffer) const;
  long ReadBuffer(const char* key, HX::Binary& buffer) const;
  /// Where the bytes lie and how many there are; valid while the property is unchanged and the set lives. On
  /// failure `size` is 0.
  long ReadBuffer(const VELUnicodeString& key, const void*& data, uint64_t& size) const;
  long ReadBuffer(const char* key, const void*& data, uint64_t& size) const;
  long WriteBuffer(const VELUnicodeString& key, const HX::Binary& buffer);
  long WriteBuffer(const char* key, const HX::Binary& buffer);
  long WriteBuffer(const VELUnicodeString& key, const void* data, uint64_t size);
  long WriteBuffer(const char* key, const void* data, uint64_t size);
  /// Appends the buffers to `buffers` (which is not cleared).
  long ReadBufferArray(const VELUnicodeString& key, std::vector<HX::Binary>& buffers) const;
  long ReadBufferArray(const char* key, std::vector<HX::Binary>& buffers) const;
  long WriteBufferArray(const VELUnicodeString& key, const std::vector<HX::Binary>& buffers);
  long WriteBufferArray(const char* key, const std::vector<HX::Binary>& buffers);

  // Nested sets. Without a type argument the type is "Parameters": a read accepts a set of any object type and a
  // write stores the set under its own object type. With a declared type, a read refuses a set of another declared
  // type (publishing why) and gives an untyped stored set that type; a write of a set of another type checks it
  // against the declared type first (logging a failure and storing nothing).

  long ReadParameters(const VELUnicodeString& key, const VELUnicodeString& type, Parameters& value) const;
  long ReadParameters(const char* key, const VELUnicodeString& type, Parameters& value) const;
  long ReadParameters(const VELUnicodeString& key, Parameters& value) const;
  long ReadParameters(const char* key, Parameters& value) const;
  /// Into a new set; `value` takes it on success and is left as it was on failure.
  long ReadParameters(const VELUnicodeString& key, const VELUnicodeString& type,
                      std::unique_ptr<Parameters>& value) const;
  long ReadParameters(const char* key, const VELUnicodeString& type, std::unique_ptr<Parameters>& value) const;
  long ReadParameters(const VELUnicodeString& key, std::unique_ptr<Parameters>& value) const;
  long ReadParameters(const char* key, std::unique_ptr<Parameters>& value) const;
  /// Appends the elements to `values`. A failing element empties the whole list, sets held before the call included.
  long ReadParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                           std::vector<std::unique_ptr<Parameters>>& values) const;
  long ReadParametersArray(const char* key, const VELUnicodeString& type,
                           std::vector<std::unique_ptr<Parameters>>& values) const;
  /// Appends the elements to `values`; on failure the list is left as it was.
  long ReadParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                           std::vector<Parameters>& values) const;
  long ReadParametersArray(const char* key, const VELUnicodeString& type, std::vector<Parameters>& values) const;

  long WriteParameters(const VELUnicodeString& key, const VELUnicodeString& type, const Parameters& value);
  long WriteParameters(const char* key, const VELUnicodeString& type, const Parameters& value);
  long WriteParameters(const VELUnicodeString& key, const Parameters& value);
  long WriteParameters(const char* key, const Parameters& value);
  /// A null element fails the write ("null Parameters"); an empty list stores the type as element type.
  long WriteParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                            const std::vector<std::unique_ptr<Parameters>>& values);
  long WriteParametersArray(const char* key, const VELUnicodeString& type,
                            const std::vector<std::unique_ptr<Parameters>>& values);
  long WriteParametersArray(const VELUnicodeString& key, const std::vector<Parameters*>& values);
  long WriteParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                            const std::vector<Parameters>& values);
  long WriteParametersArray(const char* key, const VELUnicodeString& type, const std::vector<Parameters>& values);

  // Native objects of the host, through the functions declared for them in the type registry. A serialise
  // function has the shape long(Parameters& target, const T& value); an unserialise function T*(const Parameters&),
  // returning a new object that the caller owns.

  /// Reads the nested set under `key`, checked against `type`, and builds a new T from it; the caller owns it. On
  /// failure `object` is untouched (set not read) or null (no function, or it built nothing; published).
  template <class T>
  long ReadObject(const VELUnicodeString& key, const VELUnicodeString& type, T*& object) const {
    Parameters nested = CreateEmptyParameters();
    if (FAILED(ReadParameters(key, type, nested))) return E_FAIL;
    using Unserialize = T* (*)(const Parameters&);
    void* function = GetUnserializeFunction(nested, type, std::type_index(typeid(T)));
    object = function ? reinterpret_cast<Unserialize>(function)(nested) : nullptr;
    if (object) return S_OK;
    return PublishError(VELUnicodeString("Unserialize Error in Parameters::ReadObject() property <") + key +
                        "> type <" + type + ">");
  }

  /// Serialises `object` into a nested set and stores it under `key` as `type`.
  template <class T>
  long WriteObject(const VELUnicodeString& key, const VELUnicodeString& type, const T& object) {
    Parameters nested = CreateEmptyParameters();
    long rc = SerializeObject(type, object, nested);
    return FAILED(rc) ? rc : WriteObjectPrivate(key, type, nested);
  }

  /// Serialises each object and stores them as an array of sets of `type`.
  template <class T>
  long WriteObjectArray(const VELUnicodeString& key, const VELUnicodeString& type, const std::vector<T>& objects) {
    std::vector<std::unique_ptr<Parameters>> sets;
    sets.reserve(objects.size());
    for (const T& object : objects) {
      sets.emplace_back(NewEmptyParameters());
      long rc = SerializeObject(type, object, *sets.back());
      if (FAILED(rc)) return rc;
    }
    return WriteObjectArrayPrivate(key, type, sets);
  }

  /// Stores a pointer to an object of this process under `type`. Only this process, asking for the same type, gets
  /// it back; the object's lifetime stays the caller's affair.
  template <class T>
  long WriteObjectAsReference(const VELUnicodeString& key, const VELUnicodeString& type, T* object) {
    return WriteObjectAsReferencePrivate(key, type, static_cast<void*>(object));
  }

  /// The pointer stored by `WriteObjectAsReference`: S_OK when this process stored it under `type`; otherwise E_FAIL
  /// and `object` is null (or untouched when `key` holds no reference).
  template <class T>
  long ReadObjectAsReference(const VELUnicodeString& key, const VELUnicodeString& type, T*& object) const {
    void* pointer = static_cast<void*>(object);
    long rc = ReadObjectAsReferencePrivate(key, type, pointer);
    object = static_cast<T*>(pointer);
    return rc;
  }

 private:
  friend class ParametersImpl;
  explicit Parameters(std::unique_ptr<ParametersImpl> body) noexcept;

  template <class T>
  long SerializeObject(const VELUnicodeString& type, const T& object, Parameters& target) const {
    using Serialize = long (*)(Parameters&, const T&);
    void* function = GetSerializeFunction(type, std::type_index(typeid(T)));
    if (!function) return E_FAIL;  // The registry has published why.
    return reinterpret_cast<Serialize>(function)(target, object);
  }

  // Support of the templates above; not for direct use.
  void* GetSerializeFunction(const VELUnicodeString& type, const std::type_index& nativeType) const;
  void* GetUnserializeFunction(const Parameters& object, const VELUnicodeString& type,
                               const std::type_index& nativeType) const;
  /// Hands the text to the registry's error publisher; always E_FAIL.
  long PublishError(const VELUnicodeString& message) const;
  long ReadObjectAsReferencePrivate(const VELUnicodeString& key, const VELUnicodeString& type, void*& object) const;
  long WriteObjectAsReferencePrivate(const VELUnicodeString& key, const VELUnicodeString& type, void* object);
  long WriteObjectPrivate(const VELUnicodeString& key, const VELUnicodeString& type, const Parameters& object);
  long WriteObjectArrayPrivate(const VELUnicodeString& key, const VELUnicodeString& type,
                               const std::vector<std::unique_ptr<Parameters>>& objects);

  std::unique_ptr<ParametersImpl> impl_;
};

}  // namespace ZEM
