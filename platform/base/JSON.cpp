/*
 * Reads and builds JSON objects over one tree type, Value. JIStream is a read-only view: a shared
 * pointer keeps the whole document alive while a plain pointer marks the object being viewed, so
 * nested objects are handed out without copying. JOStream owns its tree alone and changes it
 * through Set, which replaces or appends a member. Moving between the two copies the values, so
 * later edits to a JOStream never show in a JIStream. Reads are lenient: a missing key or a value
 * of another kind gives zero, false or an empty result.
 */
#include "HX/JSON.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "HX/Files.h"
#include "platform/base/JsonValue.h"

namespace JSON {

namespace details {
// Holds positions in the member vector, not pointers, because appending a member can move the
// whole vector.
struct KeyIndex {
  std::unordered_map<std::string, size_t> positions;
};
}  // namespace details

using details::MakeBool;
using details::MakeDouble;
using details::MakeInt;
using details::MakeString;
using details::MakeUint;
using details::Member;
using details::Value;

namespace {

// The one document shared by empty streams, so that `object_` always has something to point at. It
// is allocated once and never freed, which keeps it usable by streams destroyed late at program
// exit.
const std::shared_ptr<const Value>& EmptyDocument() {
  static const auto* empty = new std::shared_ptr<const Value>(std::make_shared<const Value>(Value::Object()));
  return *empty;
}

// Converts a JSON number to T without undefined behaviour: integers clamp, fractions truncate, NaN is 0.
template <class T>
T ToNumber(const Value* v) {
  // A missing key arrives as null and reads like a value of the wrong kind: both give 0.
  if (v == nullptr || v->kind != Kind::Number) return T{};
  if constexpr (std::is_floating_point_v<T>) {
    if constexpr (std::is_same_v<T, float>) {
      if (std::isnan(v->d)) return std::numeric_limits<float>::quiet_NaN();
      // Converting a double outside float's range is undefined, so it becomes an infinity first:
      // 1e39 reads as infinity.
      if (v->d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
      if (v->d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<T>(v->d);
  } else {
    using Limits = std::numeric_limits<T>;
    // Integers are converted from their own 64-bit field rather than from the double, which cannot
    // hold all of them exactly.
    switch (v->number) {
      case Value::Number::Int:
        if (v->i < 0) {
          // Negative integers read as 0 in an unsigned type; in a signed one they stop at its
          // minimum, so -200 read as int8_t gives -128.
          if constexpr (std::is_unsigned_v<T>) return 0;
          return v->i < static_cast<int64_t>(Limits::min()) ? Limits::min() : static_cast<T>(v->i);
        }
        // The value is not negative here, so both sides can be compared as uint64_t whatever the
        // width of T: 300 read as int8_t gives 127.
        return static_cast<uint64_t>(v->i) > static_cast<uint64_t>(Limits::max()) ? Limits::max()
                                                                                  : static_cast<T>(v->i);
      case Value::Number::Uint:
        return v->u > static_cast<uint64_t>(Limits::max()) ? Limits::max() : static_cast<T>(v->u);
      case Value::Number::Float: {
        // Truncating before the range checks lets 127.9 read as 127 in int8_t, and -0.5 as 0 in an
        // unsigned type.
        const double d = std::trunc(v->d);
        if (std::isnan(d)) return 0;
        // Both bounds are exact powers of two (or zero) as doubles, so the comparisons are exact.
        if (d < static_cast<double>(Limits::min())) return Limits::min();
        // The bound is one above the maximum, 128 for int8_t and 2^63 for int64_t. The maximum of
        // int64_t itself has no exact double, so comparing with it would let 2^63 through to an
        // undefined cast.
        if (d >= std::ldexp(1.0, Limits::digits)) return Limits::max();
        return static_cast<T>(d);
      }
    }
    return T{};
  }
}

// Elements that are not numbers become 0 instead of being dropped, so positions match the array:
// [1,"x",3] gives 1, 0, 3.
template <class T>
std::vector<T> ToNumbers(const Value* v) {
  std::vector<T> out;
  if (v == nullptr || v->kind != Kind::Array) return out;
  out.reserve(v->elements.size());
  for (const Value& e : v->elements) out.push_back(ToNumber<T>(&e));
  return out;
}

// True for an empty array whatever the kind, so the order in which a caller tests kinds decides
// where an empty array goes.
bool AllOfKind(const Value& array, Kind kind) {
  for (const Value& e : array.elements)
    if (e.kind != kind) return false;
  return true;
}

}  // namespace

// --- JIStream ---

JIStream::JIStream() : document_(EmptyDocument()), object_(document_.get()) {}

// `object` must lie inside `document`: the shared pointer is all that keeps it alive.
JIStream::JIStream(std::shared_ptr<const Value> document, const Value* object)
    : document_(std::move(document)), object_(object) {}

// Takes a snapshot of the builder's tree. The copy is sorted because lookups in this class go
// through FindSorted, while a JOStream keeps its members in the order they were added.
JIStream::JIStream(const JOStream& out) {
  auto document = std::make_shared<const Value>(details::SortedCopy(*out.root_));
  object_ = document.get();
  document_ = std::move(document);
}

// Copies share the document, which is constant, so copying a stream does not copy the tree.
JIStream::JIStream(const JIStream&) = default;
// A moved-from stream is the empty object, never a stream without a document.
JIStream::JIStream(JIStream&& other) noexcept
    : document_(std::exchange(other.document_, EmptyDocument())),
      object_(std::exchange(other.object_, EmptyDocument().get())) {}
JIStream& JIStream::operator=(const JIStream&) = default;
JIStream& JIStream::operator=(JIStream&& other) noexcept {
  if (this != &other) {
    document_ = std::exchange(other.document_, EmptyDocument());
    object_ = std::exchange(other.object_, EmptyDocument().get());
  }
  return *this;
}
JIStream::~JIStream() = default;

// The root must be an object; an array or a bare number fails like malformed text. A failed parse
// also drops what the stream held before and leaves it empty, while streams that share the old
// document keep it.
bool JIStream::Parse(std::string_view text, bool) {
  Value root;
  if (!details::ParseValue(text, root) || root.kind != Kind::Object) {
    document_ = EmptyDocument();
    object_ = document_.get();
    return false;
  }
  auto document = std::make_shared<const Value>(std::move(root));
  object_ = document.get();
  document_ = std::move(document);
  return true;
}

// A file that cannot be read leaves the stream empty, just as a failed parse does.
bool JIStream::ParseFile(HX::StringView path, bool strict) {
  std::string text;
  if (!HX::readFile(path, text)) {
    document_ = EmptyDocument();
    object_ = document_.get();
    return false;
  }
  return Parse(text, strict);
}

bool JIStream::Empty() const { return object_->members.empty(); }
size_t JIStream::Size() const { return object_->members.size(); }
bool JIStream::Exist(HX::StringView key) const { return details::FindSorted(*object_, key) != nullptr; }

// Tells a missing key (Absent) from a member holding null, which the typed readers do not.
Kind JIStream::GetKind(HX::StringView key) const {
  const Value* v = details::FindSorted(*object_, key);
  return v ? v->kind : Kind::Absent;
}

std::vector<std::string> JIStream::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(object_->members.size());
  for (const Member& m : object_->members) keys.push_back(m.key);
  return keys;
}

std::string JIStream::ReadString(HX::StringView key) const { return ReadStringView(key).ToString(); }
VELUnicodeString JIStream::ReadUnicodeString(HX::StringView key) const { return ReadStringView(key).ToUnicode(); }

// The view points into the document's text, so it stays valid only while some stream still shares
// that document. Nothing is converted: a number or null gives an empty view.
HX::StringView JIStream::ReadStringView(HX::StringView key) const {
  const Value* v = details::FindSorted(*object_, key);
  return v && v->kind == Kind::String ? HX::StringView(v->text) : HX::StringView();
}

// Only the JSON value true gives true; the number 1 and the string "true" do not.
bool JIStream::ReadBoolean(HX::StringView key) const {
  const Value* v = details::FindSorted(*object_, key);
  return v && v->kind == Kind::Bool && v->boolean;
}

// Each use defines a pair, such as ReadInt8 for one number and ReadInt8s for an array, so the
// rules of ToNumber hold for both.
#define HX_JSON_NUMBER_READERS(Name, T)                                                                        \
  T JIStream::Read##Name(HX::StringView key) const { return ToNumber<T>(details::FindSorted(*object_, key)); } \
  std::vector<T> JIStream::Read##Name##s(HX::StringView key) const {                                           \
    return ToNumbers<T>(details::FindSorted(*object_, key));                                                   \
  }
HX_JSON_NUMBER_READERS(Int8, int8_t)
HX_JSON_NUMBER_READERS(Uint8, uint8_t)
HX_JSON_NUMBER_READERS(Int16, int16_t)
HX_JSON_NUMBER_READERS(Uint16, uint16_t)
HX_JSON_NUMBER_READERS(Int32, int32_t)
HX_JSON_NUMBER_READERS(Uint32, uint32_t)
HX_JSON_NUMBER_READERS(Int64, int64_t)
HX_JSON_NUMBER_READERS(Uint64, uint64_t)
HX_JSON_NUMBER_READERS(Float, float)
HX_JSON_NUMBER_READERS(Double, double)
#undef HX_JSON_NUMBER_READERS

std::vector<std::string> JIStream::ReadStrings(HX::StringView key) const {
  std::vector<std::string> out;
  const Value* v = details::FindSorted(*object_, key);
  if (v == nullptr || v->kind != Kind::Array) return out;
  out.reserve(v->elements.size());
  // An element that is not a string becomes an empty one, which keeps the positions of the others.
  for (const Value& e : v->elements) out.push_back(e.kind == Kind::String ? e.text : std::string());
  return out;
}

std::vector<VELUnicodeString> JIStream::ReadUnicodeStrings(HX::StringView key) const {
  std::vector<VELUnicodeString> out;
  for (std::string& s : ReadStrings(key)) out.emplace_back(std::move(s));
  return out;
}

std::vector<bool> JIStream::ReadBooleans(HX::StringView key) const {
  std::vector<bool> out;
  const Value* v = details::FindSorted(*object_, key);
  if (v == nullptr || v->kind != Kind::Array) return out;
  out.reserve(v->elements.size());
  for (const Value& e : v->elements) out.push_back(e.kind == Kind::Bool && e.boolean);
  return out;
}

// The result views the same document and keeps it alive even after this stream is gone. Without an
// object under the key it is a stream of the empty object.
JIStream JIStream::ReadObject(HX::StringView key) const {
  const Value* v = details::FindSorted(*object_, key);
  return v && v->kind == Kind::Object ? JIStream(document_, v) : JIStream();
}

// Elements that are not objects are left out, unlike in the number and string lists, so positions
// can shift: [{},1,{}] gives two streams.
std::vector<JIStream> JIStream::ReadObjects(HX::StringView key) const {
  std::vector<JIStream> out;
  const Value* v = details::FindSorted(*object_, key);
  if (v == nullptr || v->kind != Kind::Array) return out;
  for (const Value& e : v->elements)
    if (e.kind == Kind::Object) out.push_back(JIStream(document_, &e));
  return out;
}

// Works for a value of any kind, not just an object. A missing key gives empty text, whereas a
// null member is still written out.
std::string JIStream::ReadRawObject(HX::StringView key) const {
  std::string out;
  if (const Value* v = details::FindSorted(*object_, key)) details::Write(*v, out, 0);
  return out;
}

// Hands each member to the visitor overload for its kind. The first refusal ends the walk with
// false, and EndOfFile is then not called; otherwise EndOfFile decides the result.
bool JIStream::Apply(JVisitor& visitor) const {
  for (const Member& m : object_->members) {
    const HX::StringView key(m.key);
    const Value& v = m.value;
    bool accepted = false;
    switch (v.kind) {
      case Kind::Absent:
      case Kind::Null:
        accepted = visitor.VisitNullValue(key);
        break;
      case Kind::Bool:
        accepted = visitor.Visit(key, v.boolean);
        break;
      case Kind::Number:
        // Numbers reach the visitor as doubles, so an integer such as 9007199254740993 (2^53 + 1)
        // cannot arrive exactly. ReadInt64 on the same key has no such loss.
        accepted = visitor.Visit(key, v.d);
        break;
      case Kind::String:
        accepted = visitor.Visit(key, HX::StringView(v.text));
        break;
      case Kind::Object:
        accepted = visitor.Visit(key, JIStream(document_, &v));
        break;
      case Kind::Array:
        // Numbers are tested first, so an empty array reaches the visitor as an empty list of
        // doubles, even where other documents hold strings or objects under that key.
        if (AllOfKind(v, Kind::Number)) {  // also the empty array
          accepted = visitor.Visit(key, ToNumbers<double>(&v));
        } else if (AllOfKind(v, Kind::Object)) {
          std::vector<JIStream> objects;
          objects.reserve(v.elements.size());
          for (const Value& e : v.elements) objects.push_back(JIStream(document_, &e));
          accepted = visitor.Visit(key, objects);
        } else if (AllOfKind(v, Kind::Bool)) {
          std::vector<bool> bools;
          for (const Value& e : v.elements) bools.push_back(e.boolean);
          accepted = visitor.Visit(key, bools);
        } else if (AllOfKind(v, Kind::String)) {
          std::vector<std::string> strings;
          strings.reserve(v.elements.size());
          for (const Value& e : v.elements) strings.push_back(e.text);
          accepted = visitor.Visit(key, strings);
        } else {
          // Arrays of mixed kinds have no typed overload and are passed as JSON text. Arrays of
          // arrays, such as [[1],[2]], and arrays of nulls also end up here, as neither kind is
          // tested above.
          std::string json;
          details::Write(v, json, 0);
          accepted = visitor.VisitMixedArray(key, json);
        }
        break;
    }
    if (!accepted) return false;
  }
  return visitor.EndOfFile();
}

std::string JIStream::ToString() const {
  std::string out;
  details::Write(*object_, out, 0);
  return out;
}

// --- JVisitor ---

JVisitor::~JVisitor() = default;

// Nulls are accepted whatever `accept_` says, so a null member does not stop the walk by default.
bool JVisitor::VisitNullValue(const VELUnicodeString&) { return true; }
bool JVisitor::VisitNullValue(const HX::StringView& key) { return VisitNullValue(key.ToUnicode()); }

// These defaults let a visitor override just the kinds it handles; `accept_` decides whether the
// others are passed over or end the walk.
bool JVisitor::Visit(const VELUnicodeString&, const std::vector<double>&) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, const std::vector<JIStream>&) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, const std::vector<bool>&) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, const std::vector<VELUnicodeString>&) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, double) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, const JIStream&) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, bool) { return accept_; }
bool JVisitor::Visit(const VELUnicodeString&, const VELUnicodeString&) { return accept_; }

// Apply calls the overloads with a StringView key. They convert the key, and strings too, and
// forward to the VELUnicodeString overloads above, so a visitor can be written against either set.
bool JVisitor::Visit(const HX::StringView& key, const std::vector<double>& numbers) {
  return Visit(key.ToUnicode(), numbers);
}
bool JVisitor::Visit(const HX::StringView& key, const std::vector<JIStream>& objects) {
  return Visit(key.ToUnicode(), objects);
}
bool JVisitor::Visit(const HX::StringView& key, const std::vector<bool>& bools) {
  return Visit(key.ToUnicode(), bools);
}
bool JVisitor::Visit(const HX::StringView& key, const std::vector<std::string>& strings) {
  std::vector<VELUnicodeString> texts;
  texts.reserve(strings.size());
  for (const std::string& s : strings) texts.emplace_back(s);
  return Visit(key.ToUnicode(), texts);
}
bool JVisitor::Visit(const HX::StringView& key, double number) { return Visit(key.ToUnicode(), number); }
bool JVisitor::Visit(const HX::StringView& key, const JIStream& object) { return Visit(key.ToUnicode(), object); }
bool JVisitor::Visit(const HX::StringView& key, bool value) { return Visit(key.ToUnicode(), value); }
bool JVisitor::Visit(const HX::StringView& key, const HX::StringView& text) {
  return Visit(key.ToUnicode(), text.ToUnicode());
}

// Refuses by default, so a mixed array ends the walk even when `accept_` is true.
bool JVisitor::VisitMixedArray(const HX::StringView&, const std::string&) { return false; }
bool JVisitor::EndOfFile() { return true; }

// --- JOStream ---

JOStream::JOStream() : root_(std::make_unique<Value>(Value::Object())) {}
// Copies only the object that `in` views, not the whole document around it.
JOStream::JOStream(const JIStream& in) : root_(std::make_unique<Value>(*in.object_)) {}
JOStream::JOStream(const JOStream& other) : root_(std::make_unique<Value>(*other.root_)) {}
// The source receives the fresh empty object, so `root_` is never null and a moved-from builder
// can be filled again.
JOStream::JOStream(JOStream&& other) noexcept : root_(std::make_unique<Value>(Value::Object())) {
  root_.swap(other.root_);
  index_.swap(other.index_);
}
JOStream& JOStream::operator=(const JOStream& other) {
  if (this != &other) {
    *root_ = *other.root_;
    // The index describes the replaced members; the next Set builds a new one if there are enough
    // of them.
    index_.reset();
  }
  return *this;
}
// Swaps the contents, so `other` ends up with the old tree and its matching index. Assigning a
// stream to itself changes nothing.
JOStream& JOStream::operator=(JOStream&& other) noexcept {
  root_.swap(other.root_);
  index_.swap(other.index_);
  return *this;
}
JOStream::~JOStream() = default;

namespace {
constexpr size_t kIndexFrom = 16;  // members; below this a linear search is cheaper than hashing
}

// The pointer is good only until members are next added or removed, since either can move them.
// With an index present, its positions must match the member vector exactly.
Value* JOStream::Find(HX::StringView key) const {
  auto& members = root_->members;
  if (!index_) {
    for (Member& m : members)
      if (m.key == key.View()) return &m.value;
    return nullptr;
  }
  const auto it = index_->positions.find(key.ToString());
  return it == index_->positions.end() ? nullptr : &members[it->second].value;
}

// Adds or replaces a member; a replaced one keeps its place in the order. The index is built on
// the first call that finds 16 members already there, so small objects never pay for it.
void JOStream::Set(HX::StringView key, Value&& value) {
  auto& members = root_->members;
  if (!index_ && members.size() >= kIndexFrom) {
    index_ = std::make_unique<details::KeyIndex>();
    // If a key occurs twice, emplace keeps the first position, the same member that the linear
    // search finds.
    for (size_t i = 0; i < members.size(); ++i) index_->positions.emplace(members[i].key, i);
  }
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  members.push_back(Member{key.ToString(), std::move(value)});
  // The new member is last: as the 17th it gets position 16.
  if (index_) index_->positions.emplace(members.back().key, members.size() - 1);
}

// A null pointer is stored as JSON null, because a string_view cannot be made from it.
void JOStream::Add(HX::StringView key, const char* text) {
  if (text == nullptr) {
    AddNull(key);
  } else {
    AddString(key, text);
  }
}

void JOStream::AddString(HX::StringView key, std::string_view text) { Set(key, MakeString(text)); }

void JOStream::Add(HX::StringView key, bool value) { Set(key, MakeBool(value)); }

namespace {
Value MakeFloat(float f) {
  Value v = MakeDouble(f);
  if (v.kind == Kind::Number) {
    char buffer[32];
    // Takes the shortest text that reads back as the same float. Widened to double, 0.1f would
    // otherwise show as 0.10000000149011612 rather than 0.1.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), f);
    v.text.assign(buffer, result.ptr);
  }
  return v;
}
// Signed and unsigned integers take separate paths, so the top half of uint64_t does not turn
// negative. The casts also make int8_t and uint8_t elements numbers rather than characters.
template <class T>
Value MakeNumbers(const T* values, size_t count) {
  Value v = details::MakeArray();
  v.elements.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<T, float>) {
      v.elements.push_back(MakeFloat(values[i]));
    } else if constexpr (std::is_floating_point_v<T>) {
      v.elements.push_back(MakeDouble(values[i]));
    } else if constexpr (std::is_signed_v<T>) {
      v.elements.push_back(MakeInt(static_cast<int64_t>(values[i])));
    } else {
      v.elements.push_back(MakeUint(static_cast<uint64_t>(values[i])));
    }
  }
  return v;
}
}  // namespace

void JOStream::AddInt64(HX::StringView key, int64_t value) { Set(key, MakeInt(value)); }
void JOStream::AddUint64(HX::StringView key, uint64_t value) { Set(key, MakeUint(value)); }
void JOStream::Add(HX::StringView key, double value) { Set(key, MakeDouble(value)); }
void JOStream::Add(HX::StringView key, float value) { Set(key, MakeFloat(value)); }
// The copy is complete before Set touches the members, so a stream can even be added to itself.
// Later changes to `object` do not show here.
void JOStream::Add(HX::StringView key, const JOStream& object) { Set(key, Value(*object.root_)); }
void JOStream::Add(HX::StringView key, const JIStream& object) { Set(key, Value(*object.object_)); }

void JOStream::Add(HX::StringView key, const std::vector<JOStream>& objects) {
  Value v = details::MakeArray();
  v.elements.reserve(objects.size());
  for (const JOStream& o : objects) v.elements.push_back(*o.root_);
  Set(key, std::move(v));
}

void JOStream::Add(HX::StringView key, const std::vector<JIStream>& objects) {
  Value v = details::MakeArray();
  v.elements.reserve(objects.size());
  for (const JIStream& o : objects) v.elements.push_back(*o.object_);
  Set(key, std::move(v));
}

void JOStream::Add(HX::StringView key, const std::vector<std::string>& strings) {
  Value v = details::MakeArray();
  v.elements.reserve(strings.size());
  for (const std::string& s : strings) v.elements.push_back(MakeString(s));
  Set(key, std::move(v));
}

void JOStream::Add(HX::StringView key, const std::vector<VELUnicodeString>& strings) {
  Value v = details::MakeArray();
  v.elements.reserve(strings.size());
  for (const VELUnicodeString& s : strings) v.elements.push_back(MakeString(s.View()));
  Set(key, std::move(v));
}

// std::vector<bool> packs its values and has no array of bool to point at, so it cannot go through
// a pointer and count as the numbers do.
void JOStream::Add(HX::StringView key, const std::vector<bool>& values) {
  Value v = details::MakeArray();
  v.elements.reserve(values.size());
  for (bool b : values) v.elements.push_back(MakeBool(b));
  Set(key, std::move(v));
}

// Defines the AddNumbers overloads here, where MakeNumbers is visible. long and long long are
// distinct types even at equal width, so both are listed, which covers int64_t whichever of them
// it is.
#define HX_JSON_ADD_NUMBERS(T) \
  void JOStream::AddNumbers(HX::StringView key, const T* values, size_t count) { Set(key, MakeNumbers(values, count)); }
HX_JSON_ADD_NUMBERS(int8_t)
HX_JSON_ADD_NUMBERS(uint8_t)
HX_JSON_ADD_NUMBERS(int16_t)
HX_JSON_ADD_NUMBERS(uint16_t)
HX_JSON_ADD_NUMBERS(int32_t)
HX_JSON_ADD_NUMBERS(uint32_t)
HX_JSON_ADD_NUMBERS(long)
HX_JSON_ADD_NUMBERS(unsigned long)
HX_JSON_ADD_NUMBERS(long long)
HX_JSON_ADD_NUMBERS(unsigned long long)
HX_JSON_ADD_NUMBERS(float)
HX_JSON_ADD_NUMBERS(double)
#undef HX_JSON_ADD_NUMBERS

void JOStream::AddNull(HX::StringView key) { Set(key, Value()); }

// Accepts any JSON value, not just an object. The text is parsed before Set is called, so bad text
// leaves the stream and any old value under the key unchanged.
bool JOStream::AddRawString(HX::StringView key, std::string_view json) {
  Value v;
  if (!details::ParseValue(json, v)) return false;
  Set(key, std::move(v));
  return true;
}

bool JOStream::Exist(HX::StringView key) const { return Find(key) != nullptr; }

bool JOStream::Empty() const { return root_->members.empty(); }
size_t JOStream::Size() const { return root_->members.size(); }

// Walks the members even when an index exists, as erasing shifts the later ones anyway. The order
// of the remaining members is kept.
bool JOStream::Remove(HX::StringView key) {
  auto& members = root_->members;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->key == key.View()) {
      members.erase(it);
      index_.reset();  // positions after the removed member moved
      return true;
    }
  }
  return false;
}

std::string JOStream::ToString() const {
  std::string out;
  details::Write(*root_, out, 0);
  return out;
}

std::string JOStream::ToPrettyString() const {
  std::string out;
  details::Write(*root_, out, 2);
  return out;
}

VELUnicodeString JOStream::Stringify() const { return VELUnicodeString(ToString()); }
// Without `indent` the result is the same as that of Stringify.
VELUnicodeString JOStream::PrettyStringify(bool indent) const {
  return VELUnicodeString(indent ? ToPrettyString() : ToString());
}

// Replaces the content of an existing file. The folder must already exist, as writeFile creates
// only the file itself.
bool JOStream::WriteFile(HX::StringView path) const { return HX::writeFile(path, ToString()); }
bool JOStream::WritePrettyFile(HX::StringView path) const { return HX::writeFile(path, ToPrettyString()); }

}  // namespace JSON
