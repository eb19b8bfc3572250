// ZEM::DefaultValueVisitor: writes the members of a JSON default value into a parameter set, typed by a definition.
#pragma once

#include "ZEM/Export.h"

#include <string>
#include <vector>

#include "HX/JSON.h"

namespace ZEM {

class ErrorCollector;
class Parameters;
class ParametersDefinition;
class PropertyDefinition;
class Types;

/// Each member is written under its name with the type that `definition` declares for it; an undeclared member or a
/// value that does not fit refuses the visit. Nested objects get a visitor of their own, down to the nesting limit.
class ZEM_INTERNAL DefaultValueVisitor : public JSON::JVisitor {
 public:
  DefaultValueVisitor(ErrorCollector& errors, const Types& types, Parameters& target,
                      const ParametersDefinition* definition, int depth = 0);

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override;
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override;
  bool Visit(const HX::StringView& key, const std::vector<bool>& values) override;
  bool Visit(const HX::StringView& key, const std::vector<std::string>& strings) override;
  bool Visit(const HX::StringView& key, double number) override;
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override;
  bool Visit(const HX::StringView& key, bool value) override;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override;

 private:
  const PropertyDefinition* Find(const HX::StringView& key) const;
  const ParametersDefinition* Governing(const PropertyDefinition& property, std::string& typeName) const;

  ErrorCollector& errors_;
  const Types& types_;
  Parameters& target_;
  const ParametersDefinition* definition_;
  int depth_;
};

}  // namespace ZEM
