// The base of the definition readers: every member kind a reader does not take ends in one "unexpected" hook.
#pragma once

#include "ZEM/Export.h"

#include <string>
#include <vector>

#include "HX/JSON.h"

namespace ZEM {

/// The words that a reader's "unexpected" texts use for each JSON kind; they differ from reader to reader.
struct KindWords {
  const char* string;
  const char* number;
  const char* boolean;
  const char* object;
  const char* numbers;
  const char* objects;
  const char* strings;
  const char* bools;
};

inline constexpr KindWords kPropertyWords{"string",   "double",   "bool",     "object",
                                          "double[]", "object[]", "string[]", "bool[]"};
inline constexpr KindWords kSignatureWords{"string",   "number",   "bool",     "json",
                                           "number[]", "object[]", "string[]", "bool[]"};
inline constexpr KindWords kDefinitionWords{"string",   "double",   "bool",     "object",
                                            "number[]", "object[]", "string[]", "bool[]"};

/// Each visit that a derived reader does not override refuses through `Unexpected` with the kind's word.
class ZEM_INTERNAL DefinitionVisitor : public JSON::JVisitor {
 public:
  using JSON::JVisitor::Visit;
  /// An empty JSON array has no element kind and arrives here; it is the empty list of the kind that the reader
  /// takes under `key` (`ListKindOf`), and a list of numbers otherwise.
  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override {
    if (numbers.empty()) {
      switch (ListKindOf(key)) {
        case ListKind::Objects:
          return Visit(key, std::vector<JSON::JIStream>());
        case ListKind::Strings:
          return Visit(key, std::vector<std::string>());
        case ListKind::None:
          break;
      }
    }
    return Unexpected(key, words_.numbers);
  }
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>&) override {
    return Unexpected(key, words_.objects);
  }
  bool Visit(const HX::StringView& key, const std::vector<bool>&) override { return Unexpected(key, words_.bools); }
  bool Visit(const HX::StringView& key, const std::vector<std::string>&) override {
    return Unexpected(key, words_.strings);
  }
  bool Visit(const HX::StringView& key, double) override { return Unexpected(key, words_.number); }
  bool Visit(const HX::StringView& key, const JSON::JIStream&) override { return Unexpected(key, words_.object); }
  bool Visit(const HX::StringView& key, bool) override { return Unexpected(key, words_.boolean); }
  bool Visit(const HX::StringView& key, const HX::StringView&) override { return Unexpected(key, words_.string); }

 protected:
  enum class ListKind { None, Objects, Strings };

  explicit DefinitionVisitor(const KindWords& words) : JSON::JVisitor(false), words_(words) {}
  /// The kind of list that the reader takes under `key`; None when it takes no list there.
  virtual ListKind ListKindOf(const HX::StringView&) const { return ListKind::None; }
  /// Reports the member and refuses it (false).
  virtual bool Unexpected(const HX::StringView& key, const char* kind) = 0;

 private:
  const KindWords& words_;
};

}  // namespace ZEM
