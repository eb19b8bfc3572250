#include "definitions/ParametersDefinition.h"

#include <algorithm>

#include "HX/JSON.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {

ParametersDefinition::ParametersDefinition(PropertyKind kind) : kind_(kind) {}

ParametersDefinition::ParametersDefinition(const ParametersDefinition& other)
    : DeclaredDefinition(other), std::enable_shared_from_this<ParametersDefinition>(other), kind_(other.kind_) {
  if (other.defaultParameters_) defaultParameters_ = std::make_unique<Parameters>(*other.defaultParameters_);
  properties_.reserve(other.properties_.size());
  for (const auto& property : other.properties_) properties_.push_back(std::make_unique<PropertyDefinition>(*property));
  index_ = other.index_;
}

ParametersDefinition::~ParametersDefinition() = default;

long ParametersDefinition::AddProperty(ErrorCollector& errors, std::unique_ptr<PropertyDefinition> property) {
  if (!property) return E_FAIL;
  const std::string& label = property->GetLabel();
  auto at = std::lower_bound(index_.begin(), index_.end(), label,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (at != index_.end() && at->first == label) {
    return errors.AddErrorResult("Property " + label + " is already defined in the parameters");
  }
  index_.emplace(at, label, properties_.size());
  properties_.push_back(std::move(property));
  return S_OK;
}

const std::pair<std::string, size_t>* ParametersDefinition::FindIndex(std::string_view label) const {
  auto at = std::lower_bound(index_.begin(), index_.end(), label,
                             [](const auto& entry, std::string_view key) { return entry.first < key; });
  return at != index_.end() && at->first == label ? &*at : nullptr;
}

const PropertyDefinition* ParametersDefinition::FindProperty(HX::StringView label) const {
  const auto* found = FindIndex(label.View());
  return found ? properties_[found->second].get() : nullptr;
}

namespace {

// The order of two names by their bytes, as `std::string::compare` gives it, compared inline: names are short.
int CompareNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string MissingText(const PropertyDefinition& property) {
  if (const ParametersDefinition* nested = property.GetDefinition()) {
    return "Missing mandatory property, Name <" + property.GetLabel() + "> Type {" + nested->DescribeProperties() + "}";
  }
  return "Missing mandatory property, Name <" + property.GetLabel() + "> Type <" + property.GetFullTypeName() + ">";
}

}  // namespace

long ParametersDefinition::CheckParameters(ErrorCollector& errors, const Parameters& parameters, bool checkMandatory,
                                           int depth) const {
  return Check(errors, parameters, checkMandatory, depth, true);
}

long ParametersDefinition::CheckUnlinked(ErrorCollector& errors, const Parameters& parameters,
                                         bool checkMandatory) const {
  return Check(errors, parameters, checkMandatory, 0, false);
}

long ParametersDefinition::Check(ErrorCollector& errors, const Parameters& parameters, bool checkMandatory, int depth,
                                 bool link) const {
  if (IsUntyped()) return S_OK;
  const ParametersImpl& body = ParametersImpl::Of(parameters);
  auto declared = index_.begin();
  const auto declaredEnd = index_.end();
  long result = S_OK;
  const auto missing = [&](const PropertyDefinition& property) {
    if (checkMandatory && !property.IsOptional()) result = errors.AddErrorResult(MissingText(property));
  };
  // Both sides are ordered by the bytes of the names: one merge, no lookup, no text unless something is wrong. Each
  // value meets the declared names up to its own; those before it are absent.
  for (const PropertyEntry& value : body.Properties()) {
    int order = 1;
    while (declared != declaredEnd && (order = CompareNames(value.first, declared->first)) > 0) {
      missing(*properties_[declared->second]);
      ++declared;
    }
    if (order < 0 || declared == declaredEnd) {
      result = errors.AddErrorResult("Unexpected property, Name <" + value.first + "> Type <" +
                                     ValueType::GetTypeName(value.second) + ">");
      continue;
    }
    const PropertyDefinition& property = *properties_[declared->second];
    if (!property.PassesOnItsTag(value.second, depth + 1) &&
        FAILED(property.CheckValue(errors, parameters, value.second, checkMandatory, depth + 1))) {
      result = E_FAIL;
    }
    ++declared;
  }
  for (; declared != declaredEnd; ++declared) missing(*properties_[declared->second]);
  if (SUCCEEDED(result) && link && !body.IsLinkedTo(this)) {
    if (auto self = weak_from_this().lock()) body.SetDeclaredDefinition(std::move(self));
  }
  return result;
}

std::string ParametersDefinition::DescribeProperties() const {
  std::string text;
  for (const auto& property : properties_) {
    if (!text.empty()) text += ", ";
    text += property->GetLabel() + " : ";
    if (const ParametersDefinition* nested = property->GetDefinition()) {
      text += "{" + nested->DescribeProperties() + "}";
    } else {
      text += property->GetFullTypeName();
    }
  }
  return text;
}

long ParametersDefinition::FromJSON(ErrorCollector& errors, const Types& types,
                                    const std::vector<JSON::JIStream>& properties, const PropertyReadOptions& options) {
  return ReadPropertyDefinitions(errors, types, *this, properties, options);
}

long ParametersDefinition::FromObjectJSON(ErrorCollector& errors, const Types& types, const JSON::JIStream& object,
                                          bool forInputs, bool acceptParameterName) {
  return ReadParametersObject(errors, types, *this, object, forInputs, acceptParameterName);
}

long ParametersDefinition::ToJSON(std::vector<JSON::JOStream>& out) const {
  for (const auto& property : properties_) {
    JSON::JOStream object;
    if (FAILED(property->ToJSON(object))) return E_FAIL;
    out.push_back(std::move(object));
  }
  return S_OK;
}

long ParametersDefinition::ToParameters(const Types& types, std::vector<Parameters>& out) const {
  for (const auto& property : properties_) {
    Parameters form(types);
    if (FAILED(property->ToParameters(types, form))) return E_FAIL;
    out.push_back(std::move(form));
  }
  return S_OK;
}

long ParametersDefinition::WritePropertyArray(const Types& types, Parameters& out, const char* key) const {
  std::vector<Parameters> properties;
  if (FAILED(ToParameters(types, properties)) || properties.empty()) return E_FAIL;
  return out.WriteParametersArray(key, "ZEMPropertyDefinition", properties);
}

std::shared_ptr<ParametersDefinition> ParametersDefinition::FromParameters(const Types& types, ErrorCollector& errors,
                                                                           const std::vector<Parameters>& items,
                                                                           bool checkLabels, int depth) {
  if (items.empty()) return std::make_shared<ParametersDefinition>(PropertyKinds::Untyped);
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  bool failed = false;
  for (const Parameters& item : items) {
    if (item.IsEmpty()) continue;
    std::unique_ptr<PropertyDefinition> property =
        PropertyDefinition::FromParameters(types, errors, item, checkLabels, depth);
    if (!property || FAILED(definition->AddProperty(errors, std::move(property)))) failed = true;
  }
  if (failed || definition->Empty()) {
    errors.AddError("Unexpected definition for parameters");
    return nullptr;
  }
  return definition;
}

const Parameters* ParametersDefinition::GetDefaultParameters() const { return defaultParameters_.get(); }

void ParametersDefinition::SetDefaultParameters(const Parameters& defaults) {
  defaultParameters_ = std::make_unique<Parameters>(defaults);
}

long ParametersDefinition::SetPropertyDefault(const std::string& label, const Parameters& value) {
  const auto* found = FindIndex(label);
  if (!found) return E_FAIL;
  properties_[found->second]->SetDefaultValue(value);
  return S_OK;
}

}  // namespace ZEM
