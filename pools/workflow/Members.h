// A visitor of an object's members built from the few handlers a reader needs; every other kind of member gets
// the default answer.
#pragma once

#include <functional>
#include <vector>

#include "HX/JSON.h"
#include "VEL/UnicodeString.h"

namespace ZEM::workflow {

struct Members : JSON::JVisitor {
  using JSON::JVisitor::Visit;
  explicit Members(bool acceptOthers) : JSON::JVisitor(acceptOthers), others(acceptOthers) {}

  std::function<bool(const VELUnicodeString&, const JSON::JIStream&)> object;
  std::function<bool(const VELUnicodeString&, const std::vector<JSON::JIStream>&)> objects;
  std::function<bool(const VELUnicodeString&, const std::vector<VELUnicodeString>&)> strings;
  std::function<bool(const VELUnicodeString&, const VELUnicodeString&)> text;
  bool others;

  bool VisitNullValue(const VELUnicodeString&) override { return others; }
  bool Visit(const VELUnicodeString& key, const JSON::JIStream& value) override {
    return object ? object(key, value) : others;
  }
  bool Visit(const VELUnicodeString& key, const std::vector<JSON::JIStream>& value) override {
    return objects ? objects(key, value) : others;
  }
  bool Visit(const VELUnicodeString& key, const std::vector<VELUnicodeString>& value) override {
    return strings ? strings(key, value) : others;
  }
  bool Visit(const VELUnicodeString& key, const VELUnicodeString& value) override {
    return text ? text(key, value) : others;
  }
  bool VisitMixedArray(const HX::StringView&, const std::string&) override { return others; }
};

}  // namespace ZEM::workflow
