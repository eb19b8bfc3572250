// Translation of whole parameter sets: nested sets first, depth first, then the set itself by its object type.
#include "HX/Limits.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Parameters.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {

long TypesImpl::TranslateWalk(Parameters& value, Direction direction, int depth) {
  if (!IsAnyTranslatable()) return S_OK;
  if (depth >= HX::kNestingLimit) return E_FAIL;
  ParametersImpl& body = ParametersImpl::Of(value);
  std::vector<std::string> keys;
  for (auto it = body.PropertiesBegin(); it != body.PropertiesEnd(); ++it) keys.push_back(it->first);
  for (const std::string& key : keys) {
    auto it = body.FindProperty(key);
    if (it == body.PropertiesEnd()) continue;
    const HX::Binary blob = it->second;
    if (ValueType::HasTypeName(blob, "json")) continue;  // JSON text is no parameter set: leave it as it is
    if (ValueType::IsObject(blob)) {
      Parameters nested(*this);
      if (FAILED(body.ReadParametersUnchecked(key, nested))) return E_FAIL;
      if (SUCCEEDED(TranslateWalk(nested, direction, depth + 1))) {
        body.WriteParameters(key, ParametersImpl::Of(nested).GetObjectType(), nested);
      }
    } else if (ValueType::IsObjectArray(blob)) {
      std::vector<std::unique_ptr<Parameters>> elements;
      if (FAILED(body.ReadParametersArrayUnchecked(key, elements))) return E_FAIL;
      std::string elementType;
      for (auto& element : elements) {
        if (SUCCEEDED(TranslateWalk(*element, direction, depth + 1)) && elementType.empty()) {
          elementType = ParametersImpl::Of(*element).GetObjectType();
        }
      }
      if (!elementType.empty()) {
        // Stored as they are, under the new element type: an element whose translation failed stays unchanged
        // and must not make the whole array fail a check against the new type.
        std::vector<std::pair<const ParametersImpl*, std::string_view>> pairs;
        pairs.reserve(elements.size());
        for (auto& element : elements) pairs.emplace_back(&ParametersImpl::Of(*element), elementType);
        body.WriteParametersArrayEnvelope(key, elementType, pairs);
      }
    }
  }
  DeclarativeTypeDefinition* type = FindDeclarativeType(body.GetObjectType(), false);
  if (type == nullptr) return S_OK;
  ErrorCollector errors;
  const long result = direction == Direction::Translate ? type->Translate(*this, value, errors)
                                                        : type->Untranslate(*this, value, errors);
  if (errors.HasErrors()) Log::Error(context_, errors.Join());
  return result;
}

}  // namespace ZEM
