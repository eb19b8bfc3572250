/*
 * Walks the members of a JSON object and writes each one into the target set after finding its
 * property in a definition. Scalars and basic arrays are written at once; a nested object is first
 * filled by another visitor one level deeper, checked as a whole and then written. Members written
 * before a refusal stay in the target, so callers pass a fresh set and drop it when the visit
 * fails.
 */
#include "definitions/DefaultValueVisitor.h"

#include "HX/Limits.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersImpl.h"

namespace ZEM {

// The references and the definition pointer are kept, not copied, so what they name must outlive
// the visitor. A null definition is allowed but declares nothing, so each member is refused.
DefaultValueVisitor::DefaultValueVisitor(ErrorCollector& errors, const Types& types, Parameters& target,
                                         const ParametersDefinition* definition, int depth)
    : JSON::JVisitor(false), errors_(errors), types_(types), target_(target), definition_(definition), depth_(depth) {}

const PropertyDefinition* DefaultValueVisitor::Find(const HX::StringView& key) const {
  return definition_ != nullptr ? definition_->FindProperty(key) : nullptr;
}

const ParametersDefinition* DefaultValueVisitor::Governing(const PropertyDefinition& property,
                                                           std::string& typeName) const {
  // An inline definition goes before the type name. typeName is filled in either way, even when
  // the answer is null.
  if (const ParametersDefinition* nested = property.GetDefinition()) {
    typeName = "Parameters";
    return nested;
  }
  typeName = property.GetFullTypeName();
  DeclarativeTypeDefinition* type = types_.GetImpl().GetDeclarativeType(errors_, typeName, false);
  return type != nullptr ? type->GetDefinition() : nullptr;
}

// Only the presence of a declaration is tested here; the text is not compared with the property's
// type. The same holds for bools and for arrays of either.
bool DefaultValueVisitor::Visit(const HX::StringView& key, const HX::StringView& text) {
  if (Find(key) == nullptr) return false;
  return SUCCEEDED(ParametersImpl::Of(target_).WriteString(key.View(), text));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, bool value) {
  if (Find(key) == nullptr) return false;
  return SUCCEEDED(ParametersImpl::Of(target_).WriteBool(key.View(), value));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, const std::vector<std::string>& strings) {
  if (Find(key) == nullptr) return false;
  return SUCCEEDED(ParametersImpl::Of(target_).WriteStringArray(key.View(), strings));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, const std::vector<bool>& values) {
  if (Find(key) == nullptr) return false;
  return SUCCEEDED(ParametersImpl::Of(target_).WriteBoolArray(key.View(), values));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, double number) {
  const PropertyDefinition* property = Find(key);
  if (property == nullptr) return false;
  // JSON has one kind of number, so the declared type name decides how it is stored.
  return SUCCEEDED(ParametersImpl::Of(target_).WriteNumberAsType(key.View(), property->GetFullTypeName(), number));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, const std::vector<double>& numbers) {
  const PropertyDefinition* property = Find(key);
  if (property == nullptr) return false;
  // The incoming list is const, so a copy is made that can be handed over by move.
  std::vector<double> values = numbers;
  return SUCCEEDED(property->WriteDefaultNumberArray(target_, key.ToString(), std::move(values), errors_));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, const JSON::JIStream& object) {
  const PropertyDefinition* property = Find(key);
  // Bounds the recursion: at the limit a further object is refused before another visitor is made,
  // so deeply nested input cannot exhaust the stack.
  if (property == nullptr || depth_ >= HX::kNestingLimit) return false;
  std::string typeName;
  const ParametersDefinition* governing = Governing(*property, typeName);
  if (governing == nullptr) return false;
  Parameters nested(types_);
  DefaultValueVisitor visitor(errors_, types_, nested, governing, depth_ + 1);
  if (!object.Apply(visitor)) return false;
  if (FAILED(types_.GetImpl().CheckParametersConsistency(errors_, nested, typeName))) return false;
  return SUCCEEDED(ParametersImpl::Of(target_).WriteParameters(key.View(), typeName, nested));
}

bool DefaultValueVisitor::Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) {
  const PropertyDefinition* property = Find(key);
  if (property == nullptr || depth_ >= HX::kNestingLimit) return false;
  std::string typeName;
  const ParametersDefinition* governing = Governing(*property, typeName);
  if (governing == nullptr) return false;
  // Check and write take the type name of one element, while Governing looked the definition up
  // under the full type name.
  const std::string elementType = property->GetDefinition() != nullptr ? "Parameters" : property->GetTypeName();
  std::vector<Parameters> elements;
  for (const JSON::JIStream& object : objects) {
    Parameters element(types_);
    DefaultValueVisitor visitor(errors_, types_, element, governing, depth_ + 1);
    if (!object.Apply(visitor) || FAILED(types_.GetImpl().CheckParametersConsistency(errors_, element, elementType))) {
      return errors_.AddError("Invalid Default Value for <" + key.ToString() + "> type <" +
                              (property->GetDefinition() != nullptr ? std::string("Parameters") : typeName) + ">");
    }
    elements.push_back(std::move(element));
  }
  // An empty list skips the loop and is written as an empty array, though a governing definition
  // was still required.
  return SUCCEEDED(ParametersImpl::Of(target_).WriteParametersArray(key.View(), elementType, elements));
}

}  // namespace ZEM
