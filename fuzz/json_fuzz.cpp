// Feeds arbitrary bytes to the JSON reader and checks what every accepted text promises: it is an object, it
// walks without fault, and writing it and reading it back gives the same text. The parser's own document model
// serves as a reference for which texts are JSON objects and what they hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "HX/JSON.h"
#include "HX/Limits.h"

namespace {

// Reads every member in every way a caller can, descending into objects.
class Walker : public JSON::JVisitor {
 public:
  using JSON::JVisitor::Visit;
  Walker(const JSON::JIStream& in, int depth) : JVisitor(true), in_(in), depth_(depth) {}

  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    Walker nested(object, depth_ + 1);
    return object.Apply(nested);
  }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override {
    for (const JSON::JIStream& o : objects) {
      Walker nested(o, depth_ + 1);
      if (!o.Apply(nested)) return false;
    }
    return true;
  }
  bool Visit(const HX::StringView& key, double number) override {
    (void)in_.ReadInt8(key), (void)in_.ReadUint64(key), (void)in_.ReadFloat(key), (void)in_.ReadRawObject(key);
    return true;
  }
  bool VisitMixedArray(const HX::StringView& key, const std::string& json) override {
    (void)in_.ReadInt32s(key), (void)in_.ReadStrings(key), (void)in_.ReadObjects(key);
    return true;
  }

 private:
  const JSON::JIStream& in_;
  int depth_;
};

int Depth(const nlohmann::json& value) {
  int deepest = 0;
  if (value.is_structured())
    for (const auto& child : value) deepest = std::max(deepest, Depth(child));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JSON::JIStream in;
  const bool parsed = in.Parse(text);
  const nlohmann::json reference = nlohmann::json::parse(text, nullptr, false);
  const bool expected = !reference.is_discarded() && reference.is_object() && Depth(reference) <= HX::kNestingLimit;
  if (parsed != expected) std::abort();
  if (!parsed) {
    if (!in.Empty()) std::abort();
    return 0;
  }
  if (nlohmann::json::parse(in.ToString()) != reference) std::abort();  // same values, last duplicate kept
  Walker walker(in, 0);
  if (!in.Apply(walker)) std::abort();

  const JSON::JOStream out(in);
  const std::string written = out.ToString();
  JSON::JIStream again;
  if (!again.Parse(written) || again.ToString() != written) std::abort();
  if (!again.Parse(out.ToPrettyString()) || again.ToString() != written) std::abort();

  // The writer keeps its promise of valid JSON whatever bytes a string holds.
  JSON::JOStream raw;
  raw.Add(std::string(text), std::string(text));
  if (!again.Parse(raw.ToString())) std::abort();
  return 0;
}
