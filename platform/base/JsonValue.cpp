#include "platform/base/JsonValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "HX/Limits.h"
#include "platform/base/Utf8.h"

namespace JSON::details {
namespace {

void SortMembers(std::vector<Member>& members) {
  const auto ascending = [&](size_t i) { return members[i - 1].key < members[i].key; };
  size_t i = 1;
  while (i < members.size() && ascending(i)) ++i;
  if (i >= members.size()) return;  // already strictly ascending, as most documents are

  // Sort positions rather than members, so that each member moves once. Equal keys keep parse order, and the
  // last of each run of equal keys is the one kept.
  std::vector<uint32_t> order(members.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = members[a].key.compare(members[b].key);
    return c < 0 || (c == 0 && a < b);
  });
  std::vector<Member> sorted;
  sorted.reserve(members.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && members[order[k]].key == members[order[k + 1]].key) continue;
    sorted.push_back(std::move(members[order[k]]));
  }
  members = std::move(sorted);
}

// Builds a Value from the parser's events. Containers on the stack are only ever appended to at the top, so the
// pointers below the top stay valid.
class Builder {
 public:
  using json = nlohmann::json;

  explicit Builder(Value& root) : root_(root) {}

  bool null() { return Put(Value()); }
  bool boolean(bool b) { return Put(MakeBool(b)); }
  // The parser reports a number with a minus sign as signed and every other integer as unsigned, so a signed 0 was
  // written "-0": its text is kept, and its double is the negative zero that the text reads as.
  bool number_integer(json::number_integer_t n) {
    Value v = MakeInt(n);
    if (n == 0) {
      v.text = "-0";
      v.d = -0.0;
    }
    return Put(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) { return Put(MakeUint(n)); }
  bool number_float(json::number_float_t d, const json::string_t& source) {
    Value v = MakeDouble(d);  // the parser refuses non-finite numbers, so this is a number
    v.text = source;
    return Put(std::move(v));
  }
  bool string(json::string_t& s) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return Put(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Value::Object()); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    SortMembers(stack_.back()->members);
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(MakeArray()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Value* Put(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.kind == Kind::Array) {
      top.elements.push_back(std::move(v));
      return &top.elements.back();
    }
    top.members.push_back(Member{std::move(key_), std::move(v)});
    return &top.members.back().value;
  }

  bool Open(Value&& container) {
    if (stack_.size() >= static_cast<size_t>(HX::kNestingLimit)) return false;
    stack_.push_back(Put(std::move(container)));
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;
  std::string key_;
};

void WriteString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = hx::Utf8SequenceLength(s, i);
      if (n == 1) {
        out += "\xEF\xBF\xBD";  // U+FFFD
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

template <class T>
void AppendNumber(T v, std::string& out) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
  out.append(buffer, result.ptr);
}

void WriteNumber(const Value& v, std::string& out) {
  if (!v.text.empty()) {
    out += v.text;
  } else if (v.number == Value::Number::Int) {
    AppendNumber(v.i, out);
  } else if (v.number == Value::Number::Uint) {
    AppendNumber(v.u, out);
  } else if (!std::isfinite(v.d)) {
    out += "null";
  } else {
    AppendNumber(v.d, out);  // shortest text that reads back to the same double
  }
}

void NewLine(std::string& out, int indent, int level) {
  if (indent == 0) return;
  out += '\n';
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
}

}  // namespace

Value MakeBool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value MakeInt(int64_t n) {
  Value v;
  v.kind = Kind::Number;
  v.number = Value::Number::Int;
  v.i = n;
  v.d = static_cast<double>(n);
  return v;
}

Value MakeUint(uint64_t n) {
  Value v;
  v.kind = Kind::Number;
  v.number = Value::Number::Uint;
  v.u = n;
  v.d = static_cast<double>(n);
  return v;
}

Value MakeDouble(double d) {
  Value v;
  if (!std::isfinite(d)) return v;  // null: JSON has no text for it
  v.kind = Kind::Number;
  v.d = d;
  return v;
}

Value MakeString(std::string_view text) {
  Value v;
  v.kind = Kind::String;
  v.text = text;
  return v;
}

Value MakeArray() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

bool ParseValue(std::string_view text, Value& out) {
  // The parser takes a NUL byte as the end of its input and would accept whatever follows one. JSON text holds no
  // NUL anywhere (not as whitespace, not raw inside a string), so a text with one is refused whole.
  if (text.find('\0') != std::string_view::npos) return false;
  Value root;
  Builder builder(root);
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return false;
  } catch (...) {
    return false;
  }
  out = std::move(root);
  return true;
}

const Value* FindSorted(const Value& object, std::string_view key) {
  const auto& members = object.members;
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  return it != members.end() && it->key == key ? &it->value : nullptr;
}

Value SortedCopy(const Value& value) {
  Value copy;
  copy.kind = value.kind;
  copy.boolean = value.boolean;
  copy.number = value.number;
  copy.i = value.i;
  copy.u = value.u;
  copy.d = value.d;
  copy.text = value.text;
  copy.elements.reserve(value.elements.size());
  for (const Value& e : value.elements) copy.elements.push_back(SortedCopy(e));
  copy.members.reserve(value.members.size());
  for (const Member& m : value.members) copy.members.push_back(Member{m.key, SortedCopy(m.value)});
  if (copy.kind == Kind::Object) SortMembers(copy.members);
  return copy;
}

void Write(const Value& value, std::string& out, int indent, int level) {
  switch (value.kind) {
    case Kind::Absent:
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += value.boolean ? "true" : "false";
      return;
    case Kind::Number:
      WriteNumber(value, out);
      return;
    case Kind::String:
      WriteString(value.text, out);
      return;
    case Kind::Array:
      if (value.elements.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < value.elements.size(); ++i) {
        if (i != 0) out += ',';
        NewLine(out, indent, level + 1);
        Write(value.elements[i], out, indent, level + 1);
      }
      NewLine(out, indent, level);
      out += ']';
      return;
    case Kind::Object:
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i != 0) out += ',';
        NewLine(out, indent, level + 1);
        WriteString(value.members[i].key, out);
        out += indent == 0 ? ":" : ": ";
        Write(value.members[i].value, out, indent, level + 1);
      }
      NewLine(out, indent, level);
      out += '}';
      return;
  }
}

}  // namespace JSON::details

namespace JSON {
std::string QuoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  details::WriteString(text, out);
  return out;
}
}  // namespace JSON
