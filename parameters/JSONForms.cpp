// The JSON forms of a parameter set as one walk that writes text: every value blob is decoded in place and its JSON
// appended; a value that cannot be written is cut back out.
#include "parameters/JSONForms.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "HX/JSON.h"
#include "HX/Limits.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueBlob.h"
#include "parameters/ValueType.h"

namespace ZEM::JSONForms {
namespace {

/// What became of one value. An unreadable value loses its member; a value too deep fails the whole form.
enum class Outcome { Written, Unreadable, TooDeep };

class Writer {
 public:
  Writer(std::string& out, const TypeRegistry& registry, int openLevels)
      : out_(out), registry_(registry), levels_(openLevels) {}

  Outcome Set(const ParametersImpl& set, bool typed) {
    if (!Open('{')) return Outcome::TooDeep;
    bool first = true;
    for (const auto& [name, blob] : set.Properties()) {
      const Mark mark = Here();
      if (!first) out_ += ',';
      Quoted(name);
      out_ += ':';
      const Outcome outcome = typed ? TypedValue(blob) : Value(blob, false);
      if (outcome == Outcome::TooDeep) return outcome;
      if (outcome == Outcome::Unreadable) {
        CutBack(mark);
        continue;
      }
      first = false;
    }
    Close('}');
    return Outcome::Written;
  }

 private:
  /// {"type", "value"}: the type is written in every case, the value only when it can be.
  Outcome TypedValue(const HX::Binary& blob) {
    if (!Open('{')) return Outcome::TooDeep;
    out_ += "\"type\":";
    Quoted(ValueType::GetTypeName(blob));
    const Mark mark = Here();
    out_ += ",\"value\":";
    const Outcome outcome = Value(blob, true);
    if (outcome == Outcome::TooDeep) return outcome;
    if (outcome == Outcome::Unreadable) CutBack(mark);
    Close('}');
    return Outcome::Written;
  }

  Outcome Value(const HX::Binary& blob, bool typed) {
    BlobCursor cursor(blob);
    uint8_t tag;
    if (!cursor.Read(tag)) return Outcome::Unreadable;
    Outcome outcome = Outcome::Unreadable;
    if (tag < Tags::String) {
      VisitScalarType(tag, [&]<class T>(std::type_identity<T>) {
        T value{};
        if (!cursor.Read(value)) return;
        Number(value);
        outcome = Outcome::Written;
      });
    } else if (tag == Tags::String) {
      std::string_view value;
      if (cursor.ReadString(value)) {
        Quoted(value);
        outcome = Outcome::Written;
      }
    } else if (tag == Tags::StringArray) {
      outcome = Strings(cursor);
    } else if (tag <= Tags::LastArray) {
      VisitScalarType(tag - Tags::FirstArray, [&]<class T>(std::type_identity<T>) { outcome = Numbers<T>(cursor); });
    } else if (tag == Tags::Envelope) {
      outcome = Envelope(blob, typed);
    } else if (tag == Tags::BufferArray) {
      // One string: base64 texts and their separators need no escaping.
      out_ += '"';
      if (AppendBuffers(blob, ",", out_)) {
        out_ += '"';
        outcome = Outcome::Written;
      }
    }
    return outcome;
  }

  /// Numbers as the output stream writes them: integers exactly, floating point as the shortest text that reads
  /// back to the same value of its own width, non-finite ones as null.
  template <class T>
  void Number(T value) {
    char buffer[32];
    std::to_chars_result result{};
    if constexpr (std::is_same_v<T, bool>) {
      out_ += value ? "true" : "false";
      return;
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(value)) {
        out_ += "null";
        return;
      }
      result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    } else if constexpr (std::is_signed_v<T>) {
      result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<int64_t>(value));
    } else {
      result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<uint64_t>(value));
    }
    out_.append(buffer, result.ptr);
  }

  template <class T>
  Outcome Numbers(BlobCursor& cursor) {
    uint64_t count;
    constexpr size_t width = std::is_same_v<T, bool> ? 1 : sizeof(T);
    if (!cursor.Read(count) || count > cursor.Remains() / width) return Outcome::Unreadable;
    if (!Open('[')) return Outcome::TooDeep;
    for (uint64_t i = 0; i < count; ++i) {
      T value{};
      cursor.Read(value);
      if (i != 0) out_ += ',';
      Number(value);
    }
    Close(']');
    return Outcome::Written;
  }

  Outcome Strings(BlobCursor& cursor) {
    uint64_t count;
    if (!cursor.Read(count)) return Outcome::Unreadable;
    if (!Open('[')) return Outcome::TooDeep;
    for (uint64_t i = 0; i < count; ++i) {
      std::string_view value;
      if (!cursor.ReadString(value)) return Outcome::Unreadable;
      if (i != 0) out_ += ',';
      Quoted(value);
    }
    Close(']');
    return Outcome::Written;
  }

  Outcome Envelope(const HX::Binary& blob, bool typed) {
    BlobCursor cursor(blob);
    EnvelopeHeader header;
    if (!ReadEnvelopeHeader(cursor, header)) return Outcome::Unreadable;
    switch (header.kind) {
      case EnvelopeKinds::Buffer:
        out_ += '"';
        out_ += ValueType::BufferToBase64(cursor, header.BodySize());
        out_ += '"';
        return Outcome::Written;
      case EnvelopeKinds::Object: {
        // The depth is judged before the nested set is decoded, so a peer's deep chain costs no more than the limit.
        if (levels_ >= HX::kNestingLimit) return Outcome::TooDeep;
        Parameters nested = ParametersImpl::MakeHandle(registry_);
        if (FAILED(ParametersImpl::Of(nested).FromBinary(blob))) {
          Quoted(ValueType::kErrorText);  // the one unreadable value that keeps its member
          return Outcome::Written;
        }
        return Set(ParametersImpl::Of(nested), typed);
      }
      case EnvelopeKinds::ParametersArray:
        return SetArray(blob, typed);
      case EnvelopeKinds::ObjectReference:
        if (!Open('{')) return Outcome::TooDeep;
        Close('}');
        return Outcome::Written;
      default:
        return Outcome::Unreadable;  // JSON text has no JSON form
    }
  }

  /// In the typed form each element is {"type": its own object type, "value": its typed form}.
  Outcome SetArray(const HX::Binary& blob, bool typed) {
    std::vector<HX::Binary> elements;
    HX::StringView elementType;
    if (FAILED(ValueType::SplitParametersArray(blob, elements, elementType))) return Outcome::Unreadable;
    if (!Open('[')) return Outcome::TooDeep;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (levels_ >= HX::kNestingLimit) return Outcome::TooDeep;
      Parameters element = ParametersImpl::MakeHandle(registry_);
      if (FAILED(ParametersImpl::Of(element).FromBinary(elements[i]))) return Outcome::Unreadable;
      const ParametersImpl& body = ParametersImpl::Of(element);
      if (i != 0) out_ += ',';
      Outcome outcome;
      if (typed) {
        if (!Open('{')) return Outcome::TooDeep;
        out_ += "\"type\":";
        Quoted(body.GetObjectType());
        out_ += ",\"value\":";
        outcome = Set(body, true);
        Close('}');
      } else {
        outcome = Set(body, false);
      }
      if (outcome != Outcome::Written) return outcome;
    }
    Close(']');
    return Outcome::Written;
  }

  /// Where a member began: an unreadable value is cut back to it, with the levels that it had opened.
  struct Mark {
    size_t size;
    int levels;
  };
  Mark Here() const { return {out_.size(), levels_}; }
  void CutBack(const Mark& mark) {
    out_.resize(mark.size);
    levels_ = mark.levels;
  }

  void Quoted(std::string_view text) { out_ += JSON::QuoteString(text); }

  bool Open(char bracket) {
    if (levels_ >= HX::kNestingLimit) return false;
    ++levels_;
    out_ += bracket;
    return true;
  }

  void Close(char bracket) {
    --levels_;
    out_ += bracket;
  }

  std::string& out_;
  const TypeRegistry& registry_;
  int levels_;  // objects and arrays open at the end of `out_`
};

}  // namespace

bool AppendSet(const ParametersImpl& set, Form form, int openLevels, std::string& out) {
  const size_t entry = out.size();
  Writer writer(out, set.GetRegistry(), openLevels);
  if (writer.Set(set, form == Form::Typed) == Outcome::Written) return true;
  out.resize(entry);
  return false;
}

bool AppendBuffers(const HX::Binary& blob, std::string_view separator, std::string& text) {
  BufferArrayWalker walker;
  if (!walker.Open(blob)) return false;
  text += "[";
  HX::Binary body;
  bool first = true;
  while (walker.Next(body, true)) {
    if (!first) text += separator;
    first = false;
    text += body.ToBase64();
  }
  if (walker.Failed()) return false;
  text += "]";
  return true;
}

}  // namespace ZEM::JSONForms
