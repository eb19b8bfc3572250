// Checked declarations and writes of typed sets, and the reads of nested sets with their type rules.
#include "ZEM/ErrorCollector.h"
#include "parameters/BinaryForm.h"
#include "parameters/ParametersImpl.h"
#include "parameters/Switches.h"
#include "parameters/ValueType.h"

namespace ZEM {
namespace {

// As an object type it marks a set without a type of its own; as a requested type it accepts
// whatever type is stored.
constexpr std::string_view kUntyped = "Parameters";

std::string MismatchText(bool inArray, HX::StringView key, HX::StringView requested, std::string_view stored) {
  std::string text = inArray ? "ZEM::Parameters::ReadParametersArray() - Property <"
                             : "ZEM::Parameters::ReadParameters() - Property <";
  text.append(key.View()).append("> invalid type <").append(requested.View());
  text.append("> read type <").append(stored).append(">");
  return text;
}

}  // namespace

// Logs one text: the title line, then each error indented by three blanks. Errors that were
// already grouped by array index end up indented twice.
void ParametersImpl::LogConsistencyErrors(const std::string& title, const ErrorCollector& errors) const {
  ErrorCollector report;
  report.AddErrorsIn(title, errors);
  registry_->LogError(report.Join());
}

// `self` must be the handle of this very set, since the registry checks the handle while the type
// is stored here. The object type changes only when the check succeeds, but errors that were
// collected are logged in either case.
long ParametersImpl::DeclareAsObject(const std::string& type, Parameters& self, bool force) {
  if (type == kUntyped) {
    objectType_ = kUntyped;
    definition_.Store(nullptr);
    return S_OK;
  }
  // `force` repeats the check for a set that already bears the name, as one just read from bytes
  // may: its type came with the data and has not been checked here.
  if (!force && type == objectType_) return S_OK;
  ErrorCollector errors;
  long rc = registry_->CheckParametersConsistency(errors, self, type);
  if (SUCCEEDED(rc)) objectType_ = type;
  if (errors.HasErrors()) {
    LogConsistencyErrors(
        "ZEM::Parameters::DeclareAsObject() - Parameters consistency check failed with type <" + type + ">", errors);
  }
  return rc;
}

// A child is stored under its own type without a check when `type` is "Parameters" or that same
// type. Otherwise it must pass the check for `type`: a child of type "B" written as "A" is stored
// as "A". On failure nothing is stored under the key.
long ParametersImpl::WriteParameters(std::string_view key, const std::string& type, const Parameters& child) {
  const ParametersImpl& body = Of(child);
  std::string_view writtenType = body.objectType_;
  if (type != kUntyped && type != body.objectType_) {
    registry_->LoadDeclaredType(type);
    ErrorCollector errors;
    if (FAILED(registry_->CheckParametersConsistency(errors, child, type))) {
      LogConsistencyErrors("ZEM::Parameters::WriteParameters() - Parameters consistency check failed for <" +
                               std::string(key) + "> with type <" + type + ">",
                           errors);
      return E_FAIL;
    }
    writtenType = type;  // the child keeps its own object type
  }
  // Built before it is stored, so a set may be written into itself.
  Store(key, BinaryForm::NestedSet(body, writtenType));
  return S_OK;
}

// Adds the element to `pairs` with the type it is to be written under, even when its check fails;
// the caller drops the pairs once any element has failed.
bool ParametersImpl::CheckArrayElement(const Parameters& element, size_t index, const std::string& type,
                                       ErrorCollector& all,
                                       std::vector<std::pair<const ParametersImpl*, std::string_view>>& pairs) const {
  const ParametersImpl& body = Of(element);
  if (type == kUntyped || type == body.objectType_) {
    pairs.emplace_back(&body, body.objectType_);
    return true;
  }
  ErrorCollector errors;
  long rc = registry_->CheckParametersConsistency(errors, element, type);
  pairs.emplace_back(&body, type);
  if (errors.HasErrors()) all.AddErrorsIn("index " + std::to_string(index), errors);
  return SUCCEEDED(rc);
}

long ParametersImpl::WriteParametersArray(std::string_view key, const std::string& type,
                                          const std::vector<const Parameters*>& list) {
  if (type != kUntyped) registry_->LoadDeclaredType(type);
  ErrorCollector all;
  bool failed = false;
  // Borrows the elements, and views either their type names or `type`, so these must stay
  // unchanged until the envelope is written.
  std::vector<std::pair<const ParametersImpl*, std::string_view>> pairs;
  pairs.reserve(list.size());
  // Every element is checked before the verdict, so the log names all failing elements.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) {
      // Wrapped in a collector of its own, so that a null element is logged under its index like a
      // failed check.
      ErrorCollector null;
      null.AddError("null Parameters");
      all.AddErrorsIn("index " + std::to_string(i), null);
      failed = true;
    } else if (!CheckArrayElement(*list[i], i, type, all, pairs)) {
      failed = true;
    }
  }
  if (failed) {
    LogConsistencyErrors("ZEM::Parameters::WriteParametersArray() - Parameters consistency check failed for <" +
                             std::string(key) + "> with type <" + type + ">",
                         all);
    return E_FAIL;
  }
  return WriteParametersArrayEnvelope(key, type, pairs);
}

long ParametersImpl::WriteParametersArray(std::string_view key, const std::string& type,
                                          const std::vector<Parameters>& list) {
  std::vector<const Parameters*> pointers;
  pointers.reserve(list.size());
  for (const Parameters& element : list) pointers.push_back(&element);
  return WriteParametersArray(key, type, pointers);
}

// Decodes the blob into `out`, then settles its type: the stored type comes first, then the
// requested one, then the declared property's. Stored "A" read as "Parameters" stays "A", stored
// "Parameters" read as "A" becomes "A", and stored "A" read as "B" fails with `out` reset.
long ParametersImpl::ReadNestedParameters(const HX::Binary& blob, HX::StringView key, HX::StringView type,
                                          Parameters& out, bool inArray) const {
  // The definition is taken first: `out` may be this very set, which the read below resets (the read keeps the
  // blob's bytes alive itself).
  std::shared_ptr<const DeclaredDefinition> definition = definition_.Load();
  ParametersImpl& target = Of(out);
  if (FAILED(target.FromBinary(blob))) return E_FAIL;
  // The type the set ends with: its own, the one asked for, or its declared property's; each outlives this read.
  std::string_view stored = target.objectType_;
  if (stored == kUntyped) {
    stored = type.View();
  } else if (type.View() != kUntyped && type != HX::StringView(stored)) {
    // The message is built before the reset because `stored` views the target's own type name.
    registry_->PublishError(MismatchText(inArray, key, type, stored));
    target.Reset();
    return E_FAIL;
  }
  // Reached only when neither the data nor the caller names a type. Inline and file properties
  // supply a nested definition and leave the set untyped; a declared type supplies a name, which
  // goes through the step below.
  if (stored == kUntyped && definition) {
    if (const DeclaredProperty* property = definition->FindProperty(key)) {
      PropertyKind kind = property->GetKind();
      if (kind == PropertyKinds::Inline || kind == PropertyKinds::File) {
        target.SetDeclaredDefinition(property->GetNestedDefinition());
      } else if (kind == PropertyKinds::DeclaredType) {
        stored = property->GetTypeName();
      }
    }
  }
  if (stored == kUntyped) return S_OK;
  // A copy, because `stored` may view the very string that the calls below assign to.
  std::string name(stored);
  if (Switches::NestedReadsCheckTypes()) return target.DeclareAsObject(name, out, true);
  target.SetObjectType(std::move(name));
  return S_OK;
}

long ParametersImpl::ReadParameters(HX::StringView key, HX::StringView type, Parameters& out) const {
  const ParametersImpl* holder = nullptr;
  const HX::Binary* blob = FindWithDefaults(key, &holder);
  if (!blob) return E_FAIL;
  // Runs on the holder that the lookup reported, so that the declared property is sought in the
  // holder's definition rather than in this set's.
  return holder->ReadNestedParameters(*blob, key, type, out, false);
}

// Appends to `out`, but a failing element empties it entirely, entries from before the call
// included.
long ParametersImpl::ReadParametersArray(HX::StringView key, HX::StringView type,
                                         std::vector<std::unique_ptr<Parameters>>& out) const {
  const ParametersImpl* holder = nullptr;
  const HX::Binary* found = FindWithDefaults(key, &holder);
  if (!found) return E_FAIL;
  HX::Binary blob = *found;
  std::vector<HX::Binary> elements;
  HX::StringView elementType;
  if (FAILED(ValueType::SplitParametersArray(blob, elements, elementType))) return E_FAIL;
  // Without elements there is no stored set whose type could be checked, so the array's element
  // type is compared instead. Otherwise each element is judged by its own type.
  if (elements.empty()) {
    if (type.View() != kUntyped && elementType.View() != kUntyped && type != elementType) {
      registry_->PublishError(MismatchText(true, key, type, elementType.View()));
      return E_FAIL;
    }
    return S_OK;
  }
  for (const HX::Binary& element : elements) {
    std::unique_ptr<Parameters> set(holder->NewEmptyParameters());
    if (FAILED(holder->ReadNestedParameters(element, key, type, *set, true))) {
      out.clear();
      return E_FAIL;
    }
    out.push_back(std::move(set));
  }
  return S_OK;
}

// Reads into a temporary list first, so a failure leaves `out` as it was, unlike in the overload
// above.
long ParametersImpl::ReadParametersArray(HX::StringView key, HX::StringView type, std::vector<Parameters>& out) const {
  std::vector<std::unique_ptr<Parameters>> read;
  long rc = ReadParametersArray(key, type, read);
  if (FAILED(rc)) return rc;
  out.reserve(out.size() + read.size());
  for (auto& set : read) out.push_back(std::move(*set));
  return rc;
}

// Looks only among the set's own properties, without declared defaults, and applies no type rules:
// the set keeps what the bytes give it, and no mismatch is published.
long ParametersImpl::ReadParametersUnchecked(HX::StringView key, Parameters& out) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  // Held locally because `out` may be this very set, whose properties are replaced by the read.
  HX::Binary blob = found->second;
  return Of(out).FromBinary(blob);
}

long ParametersImpl::ReadParametersArrayUnchecked(HX::StringView key,
                                                  std::vector<std::unique_ptr<Parameters>>& out) const {
  auto found = FindProperty(key);
  if (found == properties_.end()) return E_FAIL;
  HX::Binary blob = found->second;
  std::vector<HX::Binary> elements;
  HX::StringView elementType;
  // The element type is not compared with anything here, so an empty array of any type succeeds
  // and leaves `out` untouched.
  if (FAILED(ValueType::SplitParametersArray(blob, elements, elementType))) return E_FAIL;
  for (const HX::Binary& element : elements) {
    std::unique_ptr<Parameters> set(NewEmptyParameters());
    if (FAILED(Of(*set).FromBinary(element))) {
      out.clear();
      return E_FAIL;
    }
    out.push_back(std::move(set));
  }
  return S_OK;
}

}  // namespace ZEM
