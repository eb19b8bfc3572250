// The exported handle: converts keys and type names and forwards to the body.
#include "ZEM/Parameters.h"

#include "HX/JSON.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

/// One key adapter for both key forms: a C string is used unchanged, a text by its UTF-8 bytes.
HX::StringView Key(const char* key) { return HX::StringView(key); }
HX::StringView Key(const VELUnicodeString& key) { return HX::StringView(key.View()); }

// Borrows the pointers in order, and a null element stays null. The result owns nothing, so it may
// be used only while the given vector keeps its sets alive.
std::vector<const Parameters*> Pointers(const std::vector<std::unique_ptr<Parameters>>& values) {
  std::vector<const Parameters*> pointers;
  pointers.reserve(values.size());
  for (const auto& value : values) pointers.push_back(value.get());
  return pointers;
}

// Bridges the body's std::string type name to the handle's text type. The output is assigned
// whether or not the key was found, so a caller's earlier value does not survive a miss.
bool ExistsAs(const ParametersImpl& impl, HX::StringView key, VELUnicodeString& type) {
  std::string name;
  bool found = impl.Exists(key, name);
  type = VELUnicodeString(std::move(name));
  return found;
}

long ReadBufferBytes(const ParametersImpl& impl, HX::StringView key, const void*& data, uint64_t& size) {
  HX::Binary buffer;
  long rc = impl.ReadBuffer(key, buffer);
  // The buffer is a slice of the stored value, so its bytes stay where they are while the property is unchanged.
  if (SUCCEEDED(rc)) data = buffer.GetData();
  // A failure reports size 0 but leaves data at the caller's old value, so callers have to go by
  // the return code and not test the pointer.
  size = SUCCEEDED(rc) ? buffer.GetSize() : 0;
  return rc;
}

long ReadNewSet(const ParametersImpl& impl, HX::StringView key, HX::StringView type,
                std::unique_ptr<Parameters>& value) {
  // The body hands out a raw pointer that the caller owns. Wrapping it at once means the set is
  // freed when the read fails.
  std::unique_ptr<Parameters> read(impl.NewEmptyParameters());
  long rc = impl.ReadParameters(key, type, *read);
  // The caller's pointer is replaced only after a successful read. On failure it still holds
  // whatever it held before, be that null or an older set, and a partly read set never reaches it.
  if (SUCCEEDED(rc)) value = std::move(read);
  return rc;
}

long WriteTexts(ParametersImpl& impl, HX::StringView key, const VELUnicodeString* values, uint64_t count) {
  // Null with count 0 is a valid empty list, since both iterators are then the same null pointer
  // and the vector comes out empty. Null with a count is refused before any pointer arithmetic.
  if (!values && count != 0) return E_POINTER;
  return impl.WriteStringArray(key.View(), std::vector<VELUnicodeString>(values, values + count));
}

/// A JSON form, or E_FAIL and an empty text: a cut form would read as another set.
long JSONForm(const ParametersImpl& set, bool withTypes, VELUnicodeString& out) {
  std::string text;
  const bool written = set.AppendJSON(withTypes, 0, text);
  out = VELUnicodeString(std::move(text));
  return written ? S_OK : E_FAIL;
}

}  // namespace

// Takes over the body. Nearly every method below dereferences impl_ without a test, so a handle
// has to be given a real body here.
Parameters::Parameters(std::unique_ptr<ParametersImpl> body) noexcept : impl_(std::move(body)) {}
// Copies the body itself, so the new handle has its own and the two can change separately. The
// source must still have a body, which a moved-from handle does not.
Parameters::Parameters(const Parameters& other) : impl_(std::make_unique<ParametersImpl>(*other.impl_)) {}
// Leaves the source without a body. Afterwards it may only be destroyed or assigned to, because
// the other members would dereference a null impl_.
Parameters::Parameters(Parameters&& other) noexcept = default;
// Defaulted here, where ParametersImpl is a complete type, because destroying the body needs its
// full definition.
Parameters::~Parameters() = default;
Parameters& Parameters::operator=(Parameters&& other) noexcept {
  // The old body of this handle is released, and the source ends up without one, as after move
  // construction.
  if (this != &other) impl_ = std::move(other.impl_);
  return *this;
}
Parameters& Parameters::operator=(const Parameters& other) {
  // The new body is complete before the old one is replaced, so an exception during the copy
  // leaves this handle as it was. The self test spares a needless copy.
  if (this != &other) impl_ = std::make_unique<ParametersImpl>(*other.impl_);
  return *this;
}

Parameters Parameters::CreateEmptyParameters() const { return impl_->CreateEmptyParameters(); }
Parameters* Parameters::NewEmptyParameters() const { return impl_->NewEmptyParameters(); }

// The body receives the handle as well as the type name, as it has no pointer back to the handle
// that owns it in this call.
long Parameters::DeclareAsObject(const VELUnicodeString& type) {
  return impl_->DeclareAsObject(type.ToUTF8(), *this, false);
}
// Uses the same type name that the nested-set overloads without a type argument read and write.
void Parameters::DeclareAsParameters() { impl_->DeclareAsObject("Parameters", *this, false); }
VELUnicodeString Parameters::GetObjectType() const { return VELUnicodeString(impl_->GetObjectType()); }

bool Parameters::Exists(const VELUnicodeString& key) const { return impl_->Exists(Key(key)); }
bool Parameters::Exists(const char* key) const { return impl_->Exists(Key(key)); }
bool Parameters::Exists(const VELUnicodeString& key, VELUnicodeString& type) const {
  return ExistsAs(*impl_, Key(key), type);
}
bool Parameters::Exists(const char* key, VELUnicodeString& type) const { return ExistsAs(*impl_, Key(key), type); }
bool Parameters::Exists(const char* key, std::string& type) const { return impl_->Exists(Key(key), type); }
bool Parameters::ExistsWithType(const VELUnicodeString& key, const VELUnicodeString& type) const {
  return impl_->ExistsWithType(Key(key), type.View());
}
bool Parameters::ExistsWithType(const char* key, const VELUnicodeString& type) const {
  return impl_->ExistsWithType(Key(key), type.View());
}
bool Parameters::HasOwnZEMProperty(const VELUnicodeString& key) const { return impl_->HasOwnZEMProperty(Key(key)); }
bool Parameters::HasOwnZEMPropertyWithType(const VELUnicodeString& key, const VELUnicodeString& type) const {
  return impl_->HasOwnZEMPropertyWithType(Key(key), type.View());
}
bool Parameters::IsEmpty() const { return impl_->IsEmpty(); }
// Two sets with equal properties but different object types are unequal. The address test comes
// first, so comparing a set with itself costs nothing.
bool Parameters::operator==(const Parameters& other) const {
  // The same as comparing the two binary forms without defaults, without building them.
  return this == &other ||
         (impl_->GetObjectType() == other.impl_->GetObjectType() && impl_->Properties() == other.impl_->Properties());
}
// The size is worked out for the object type the set has now, so declaring another type can change
// the answer.
uint64_t Parameters::GetBinarySize() const { return impl_->GetBinarySize(impl_->GetObjectType()); }

bool Parameters::RemoveProperty(const VELUnicodeString& key) { return impl_->RemoveProperty(Key(key)); }
bool Parameters::RemoveProperty(const char* key) { return impl_->RemoveProperty(Key(key)); }
// The temporaries made by Key live until the end of the full expression, so a view taken from one
// stays valid for the whole call. The same holds for each write below that passes Key(key).View().
long Parameters::Extract(const VELUnicodeString& key, Parameters& target, const VELUnicodeString& newKey) const {
  return impl_->Extract(Key(key), target, Key(newKey).View());
}
long Parameters::Extract(const char* key, Parameters& target, const char* newKey) const {
  return impl_->Extract(Key(key), target, Key(newKey).View());
}
long Parameters::ExtractWithDefaultValue(const VELUnicodeString& key, Parameters& target,
                                         const VELUnicodeString& newKey) const {
  return impl_->ExtractWithDefaultValue(Key(key), target, Key(newKey).View());
}
// Works body to body, so the other handle must still own one; the code of the outcome is the
// body's own.
long Parameters::OverrideWith(const Parameters& other) { return impl_->OverrideWith(*other.impl_); }

HX::Binary Parameters::ToBinary(bool withDefaults) const { return impl_->ToBinary(withDefaults); }
long Parameters::FromBinary(const HX::Binary& binary) { return impl_->FromBinary(binary); }
// Gives the JSON without type information, while ToJSONWithType below asks for it. Both go through
// JSONForm and so share its failure rule.
long Parameters::Stringify(VELUnicodeString& out) const { return JSONForm(*impl_, false, out); }
long Parameters::ToJSONWithType(VELUnicodeString& out) const { return JSONForm(*impl_, true, out); }
VELUnicodeString Parameters::ExportToString() const { return impl_->ExportToString(); }
bool Parameters::ImportFromString(const VELUnicodeString& text) { return impl_->ImportFromString(text); }

// Begin and End build their iterators on the same body and differ only in the flag. A loop has to
// take both from the same handle, since a copy has another body.
ParametersIterator Parameters::Begin() const { return ParametersIterator(*impl_, true); }
ParametersIterator Parameters::End() const { return ParametersIterator(*impl_, false); }

// Numbers and booleans: one definition per kind of the value-type list, in both key forms.
#define ZEM_NUMERIC_KINDS(X) \
  X(Bool, bool)              \
  X(Int8, int8_t)            \
  X(Uint8, uint8_t)          \
  X(Int16, int16_t)          \
  X(Uint16, uint16_t)        \
  X(Int32, int32_t)          \
  X(Uint32, uint32_t)        \
  X(Int64, int64_t)          \
  X(Uint64, uint64_t)        \
  X(Float, float)            \
  X(Double, double)

// Defines five members for one kind and one key form. For Int32 these are ReadInt32, WriteInt32,
// ReadInt32Array and two forms of WriteInt32Array, one taking a vector and one a pointer with a
// count. The pointer form follows the rule of WriteTexts: null with count 0 stores an empty array,
// null with a count gives E_POINTER.
#define ZEM_NUMERIC_MEMBERS_FOR_KEY(Kind, T, KeyType)                                                       \
  long Parameters::Read##Kind(KeyType key, T& value) const { return impl_->ReadScalar(Key(key), value); }   \
  long Parameters::Write##Kind(KeyType key, T value) { return impl_->WriteScalar(Key(key).View(), value); } \
  long Parameters::Read##Kind##Array(KeyType key, std::vector<T>& values) const {                           \
    return impl_->ReadArray(Key(key), values);                                                              \
  }                                                                                                         \
  long Parameters::Write##Kind##Array(KeyType key, const std::vector<T>& values) {                          \
    return impl_->WriteArray(Key(key).View(), values);                                                      \
  }                                                                                                         \
  long Parameters::Write##Kind##Array(KeyType key, const T* values, uint64_t count) {                       \
    if (!values && count != 0) return E_POINTER;                                                            \
    return impl_->WriteArray(Key(key).View(), std::vector<T>(values, values + count));                      \
  }

// Repeats the five members for both key forms. Eleven kinds times two key forms times five members
// make 110 definitions. A new row in the kind list therefore needs ten matching declarations in
// the class, or the expansion does not compile.
#define ZEM_NUMERIC_MEMBERS(Kind, T)                            \
  ZEM_NUMERIC_MEMBERS_FOR_KEY(Kind, T, const VELUnicodeString&) \
  ZEM_NUMERIC_MEMBERS_FOR_KEY(Kind, T, const char*)

// The list macro receives the member macro as its argument and applies it to each row. All three
// macros are undefined right after, so their names do not leak into the rest of the code.
ZEM_NUMERIC_KINDS(ZEM_NUMERIC_MEMBERS)

#undef ZEM_NUMERIC_MEMBERS
#undef ZEM_NUMERIC_MEMBERS_FOR_KEY
#undef ZEM_NUMERIC_KINDS

// Strings.

long Parameters::ReadString(const VELUnicodeString& key, VELUnicodeString& value) const {
  // The body overloads ReadString on the type of the output, so the text and std::string forms
  // differ only in what they fill.
  return impl_->ReadString(Key(key), value);
}
long Parameters::ReadString(const char* key, VELUnicodeString& value) const {
  return impl_->ReadString(Key(key), value);
}
long Parameters::ReadString(const char* key, std::string& value) const { return impl_->ReadString(Key(key), value); }
long Parameters::WriteString(const VELUnicodeString& key, const VELUnicodeString& value) {
  return impl_->WriteString(Key(key).View(), value);
}
long Parameters::WriteString(const char* key, const VELUnicodeString& value) {
  return impl_->WriteString(Key(key).View(), value);
}
long Parameters::WriteString(const VELUnicodeString& key, const char* value) {
  // The explicit HX::StringView selects the body's overload for plain characters, so the value is
  // not first turned into a VELUnicodeString here.
  return impl_->WriteString(Key(key).View(), HX::StringView(value));
}
long Parameters::WriteString(const char* key, const char* value) {
  return impl_->WriteString(Key(key).View(), HX::StringView(value));
}
long Parameters::WriteString(const char* key, const std::string& value) {
  return impl_->WriteString(Key(key).View(), value);
}

long Parameters::ReadStringArray(const VELUnicodeString& key, std::vector<VELUnicodeString>& values) const {
  return impl_->ReadStringArray(Key(key), values);
}
long Parameters::ReadStringArray(const char* key, std::vector<VELUnicodeString>& values) const {
  return impl_->ReadStringArray(Key(key), values);
}
long Parameters::ReadStringArray(const char* key, std::vector<std::string>& values) const {
  return impl_->ReadStringArray(Key(key), values);
}
long Parameters::WriteStringArray(const VELUnicodeString& key, const std::vector<std::string>& values) {
  return impl_->WriteStringArray(Key(key).View(), values);
}
long Parameters::WriteStringArray(const char* key, const std::vector<std::string>& values) {
  return impl_->WriteStringArray(Key(key).View(), values);
}
long Parameters::WriteStringArray(const VELUnicodeString& key, std::initializer_list<std::string> values) {
  // The list is copied into a vector of std::string, which selects the same body overload as the
  // vector form above.
  return impl_->WriteStringArray(Key(key).View(), std::vector<std::string>(values));
}
long Parameters::WriteStringArray(const char* key, std::initializer_list<std::string> values) {
  return impl_->WriteStringArray(Key(key).View(), std::vector<std::string>(values));
}
long Parameters::WriteStringArray(const VELUnicodeString& key, const std::vector<VELUnicodeString>& values) {
  return impl_->WriteStringArray(Key(key).View(), values);
}
long Parameters::WriteStringArray(const char* key, const std::vector<VELUnicodeString>& values) {
  return impl_->WriteStringArray(Key(key).View(), values);
}
long Parameters::WriteStringArray(const VELUnicodeString& key, const VELUnicodeString* values, uint64_t count) {
  // The elements are copied into a vector before the write, so the caller's array is needed only
  // during the call.
  return WriteTexts(*impl_, Key(key), values, count);
}
long Parameters::WriteStringArray(const char* key, const VELUnicodeString* values, uint64_t count) {
  return WriteTexts(*impl_, Key(key), values, count);
}

// Buffers.

long Parameters::ReadBuffer(const VELUnicodeString& key, HX::Binary& buffer) const {
  return impl_->ReadBuffer(Key(key), buffer);
}
long Parameters::ReadBuffer(const char* key, HX::Binary& buffer) const { return impl_->ReadBuffer(Key(key), buffer); }
long Parameters::ReadBuffer(const VELUnicodeString& key, const void*& data, uint64_t& size) const {
  // Gives a borrowed pointer into the stored value, not a copy. The caller must not free it and
  // must stop using it once the property is changed or removed; the overload taking HX::Binary
  // hands over an object instead.
  return ReadBufferBytes(*impl_, Key(key), data, size);
}
long Parameters::ReadBuffer(const char* key, const void*& data, uint64_t& size) const {
  return ReadBufferBytes(*impl_, Key(key), data, size);
}
long Parameters::WriteBuffer(const VELUnicodeString& key, const HX::Binary& buffer) {
  // Passing the data and size sends the whole buffer down the same path as the pointer overloads
  // below.
  return impl_->WriteBuffer(Key(key).View(), buffer.GetData(), buffer.GetSize());
}
long Parameters::WriteBuffer(const char* key, const HX::Binary& buffer) {
  return impl_->WriteBuffer(Key(key).View(), buffer.GetData(), buffer.GetSize());
}
long Parameters::WriteBuffer(const VELUnicodeString& key, const void* data, uint64_t size) {
  return impl_->WriteBuffer(Key(key).View(), data, size);
}
long Parameters::WriteBuffer(const char* key, const void* data, uint64_t size) {
  return impl_->WriteBuffer(Key(key).View(), data, size);
}
long Parameters::ReadBufferArray(const VELUnicodeString& key, std::vector<HX::Binary>& buffers) const {
  return impl_->ReadBufferArray(Key(key), buffers);
}
long Parameters::ReadBufferArray(const char* key, std::vector<HX::Binary>& buffers) const {
  return impl_->ReadBufferArray(Key(key), buffers);
}
long Parameters::WriteBufferArray(const VELUnicodeString& key, const std::vector<HX::Binary>& buffers) {
  return impl_->WriteBufferArray(Key(key).View(), buffers);
}
long Parameters::WriteBufferArray(const char* key, const std::vector<HX::Binary>& buffers) {
  return impl_->WriteBufferArray(Key(key).View(), buffers);
}

// Nested sets.

long Parameters::ReadParameters(const VELUnicodeString& key, const VELUnicodeString& type, Parameters& value) const {
  // Reads into a set that the caller already has. The type is wrapped by the same Key adapter as
  // the key, since the body takes both as HX::StringView.
  return impl_->ReadParameters(Key(key), Key(type), value);
}
long Parameters::ReadParameters(const char* key, const VELUnicodeString& type, Parameters& value) const {
  return impl_->ReadParameters(Key(key), Key(type), value);
}
long Parameters::ReadParameters(const VELUnicodeString& key, Parameters& value) const {
  // The overloads without a type stand for the type "Parameters". The writers without a type use
  // the same literal, so the two sides have to change together.
  return impl_->ReadParameters(Key(key), "Parameters", value);
}
long Parameters::ReadParameters(const char* key, Parameters& value) const {
  return impl_->ReadParameters(Key(key), "Parameters", value);
}
long Parameters::ReadParameters(const VELUnicodeString& key, const VELUnicodeString& type,
                                std::unique_ptr<Parameters>& value) const {
  // The unique_ptr forms may be called with a null pointer, because ReadNewSet creates the set.
  // The reference forms above need an existing one.
  return ReadNewSet(*impl_, Key(key), Key(type), value);
}
long Parameters::ReadParameters(const char* key, const VELUnicodeString& type,
                                std::unique_ptr<Parameters>& value) const {
  return ReadNewSet(*impl_, Key(key), Key(type), value);
}
long Parameters::ReadParameters(const VELUnicodeString& key, std::unique_ptr<Parameters>& value) const {
  return ReadNewSet(*impl_, Key(key), "Parameters", value);
}
long Parameters::ReadParameters(const char* key, std::unique_ptr<Parameters>& value) const {
  return ReadNewSet(*impl_, Key(key), "Parameters", value);
}
long Parameters::ReadParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                                     std::vector<std::unique_ptr<Parameters>>& values) const {
  // The two output forms, owned pointers or plain values, select different body overloads under
  // the same key and type rules.
  return impl_->ReadParametersArray(Key(key), Key(type), values);
}
long Parameters::ReadParametersArray(const char* key, const VELUnicodeString& type,
                                     std::vector<std::unique_ptr<Parameters>>& values) const {
  return impl_->ReadParametersArray(Key(key), Key(type), values);
}
long Parameters::ReadParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                                     std::vector<Parameters>& values) const {
  return impl_->ReadParametersArray(Key(key), Key(type), values);
}
long Parameters::ReadParametersArray(const char* key, const VELUnicodeString& type,
                                     std::vector<Parameters>& values) const {
  return impl_->ReadParametersArray(Key(key), Key(type), values);
}

long Parameters::WriteParameters(const VELUnicodeString& key, const VELUnicodeString& type, const Parameters& value) {
  // On the write side the type name is passed as a UTF-8 std::string, while the readers pass a
  // view of it.
  return impl_->WriteParameters(Key(key).View(), type.ToUTF8(), value);
}
long Parameters::WriteParameters(const char* key, const VELUnicodeString& type, const Parameters& value) {
  return impl_->WriteParameters(Key(key).View(), type.ToUTF8(), value);
}
long Parameters::WriteParameters(const VELUnicodeString& key, const Parameters& value) {
  return impl_->WriteParameters(Key(key).View(), "Parameters", value);
}
long Parameters::WriteParameters(const char* key, const Parameters& value) {
  return impl_->WriteParameters(Key(key).View(), "Parameters", value);
}
long Parameters::WriteParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                                      const std::vector<std::unique_ptr<Parameters>>& values) {
  // The borrowed pointers stay valid through the call because the caller's vector still owns the
  // sets.
  return impl_->WriteParametersArray(Key(key).View(), type.ToUTF8(), Pointers(values));
}
long Parameters::WriteParametersArray(const char* key, const VELUnicodeString& type,
                                      const std::vector<std::unique_ptr<Parameters>>& values) {
  return impl_->WriteParametersArray(Key(key).View(), type.ToUTF8(), Pointers(values));
}
long Parameters::WriteParametersArray(const VELUnicodeString& key, const std::vector<Parameters*>& values) {
  // A vector of Parameters* does not convert to a vector of const Parameters*, so the pointers are
  // copied into a new one. The sets themselves are not copied by this, and their ownership stays
  // with the caller.
  return impl_->WriteParametersArray(Key(key).View(), "Parameters",
                                     std::vector<const Parameters*>(values.begin(), values.end()));
}
long Parameters::WriteParametersArray(const VELUnicodeString& key, const VELUnicodeString& type,
                                      const std::vector<Parameters>& values) {
  return impl_->WriteParametersArray(Key(key).View(), type.ToUTF8(), values);
}
long Parameters::WriteParametersArray(const char* key, const VELUnicodeString& type,
                                      const std::vector<Parameters>& values) {
  return impl_->WriteParametersArray(Key(key).View(), type.ToUTF8(), values);
}

// Support of the header's templates.

void* Parameters::GetSerializeFunction(const VELUnicodeString& type, const std::type_index& nativeType) const {
  // The function comes back as an untyped pointer. The type name and the native type_index
  // together select it, and whoever calls it must first cast it back to the exact function type
  // that was registered.
  return impl_->GetRegistry().GetSerializeFunction(type, nativeType);
}
void* Parameters::GetUnserializeFunction(const Parameters& object, const VELUnicodeString& type,
                                         const std::type_index& nativeType) const {
  // Unlike the serialize lookup, this one also passes the set that is to be read, so the registry
  // can take it into account.
  return impl_->GetRegistry().GetUnserializeFunction(object, type, nativeType);
}
// Returns E_FAIL whatever happens, so that a caller can publish a message and fail in a single
// return statement.
long Parameters::PublishError(const VELUnicodeString& message) const {
  impl_->GetRegistry().PublishError(message.ToUTF8());
  return E_FAIL;
}
long Parameters::ReadObjectAsReferencePrivate(const VELUnicodeString& key, const VELUnicodeString& type,
                                              void*& object) const {
  // Succeeds only if this process stored the pointer under the same type; the check is in
  // ObjectReference::GetPointer.
  return impl_->ReadObjectReference(Key(key), type, object);
}
// Stores the address and not the content of the object. Nothing here extends its lifetime, so the
// caller has to keep it alive for as long as the reference may be read.
long Parameters::WriteObjectAsReferencePrivate(const VELUnicodeString& key, const VELUnicodeString& type,
                                               void* object) {
  return impl_->WriteObjectReference(Key(key).View(), type, object);
}
long Parameters::WriteObjectPrivate(const VELUnicodeString& key, const VELUnicodeString& type,
                                    const Parameters& object) {
  // A serialized object is stored as an ordinary nested set under its type name, so ReadParameters
  // with that type can read it back.
  return WriteParameters(key, type, object);
}
long Parameters::WriteObjectArrayPrivate(const VELUnicodeString& key, const VELUnicodeString& type,
                                         const std::vector<std::unique_ptr<Parameters>>& objects) {
  return WriteParametersArray(key, type, objects);
}

}  // namespace ZEM
