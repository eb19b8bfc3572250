// The helpers shared by the bodies of the introspection pool.
#include <cmath>
#include <limits>
#include <string_view>

#include "HX/Limits.h"
#include "HX/Result.h"
#include "definitions/TypesImpl.h"
#include "pools/introspection/Introspection.h"
#include "repository/DeclarativeRepository.h"
#include "runtime/node/LocalCalls.h"

namespace ZEM::Introspection {

TemporaryScope::TemporaryScope(Node& node, bool withRepository)
    : types_(std::make_unique<Types>(context_, NodeTypes(node))) {
  if (withRepository) repository_ = std::make_unique<DeclarativeRepository>(*types_, true);
}

TemporaryScope::~TemporaryScope() {
  repository_.reset();
  types_.reset();
}

Types& NodeTypes(Node& node) { return LocalCalls::Of(node).GetTypes(); }

DeclarativeRepository& NodeRepository(Node& node) { return LocalCalls::Of(node).GetRepository(); }

const std::string& NodePoolName(Node& node) { return LocalCalls::Of(node).GetPoolName(); }

Parameters NodeParameters(Node& node) { return Parameters(NodeTypes(node)); }

std::string WithErrors(const std::string& message, const ErrorCollector& errors) {
  return errors.HasErrors() ? message + "\n" + errors.Join() : message;
}

namespace {

/// What a member of a definition form holds, where its untyped JSON arrival differs from the typed form.
enum class Member { Uint32, Uint64, Set, SetArray };

struct FormMember {
  std::string_view form;  // the object type, or a name in brackets for an untyped set nested in one
  std::string_view key;
  Member member;
  std::string_view nested;  // for sets: the form they hold
};

constexpr std::string_view kUntyped = "Parameters";

// The members of the function forms that their readers take with a type that JSON does not carry.
constexpr FormMember kFormMembers[] = {
    {"ZEMDeclarativeFunctionDefinition", "version", Member::Uint32, ""},
    {"ZEMDeclarativeFunctionDefinition", "onCall", Member::Set, "(onCall)"},
    {"ZEMDeclarativeFunctionDefinition", "progress", Member::Set, "ZEMCommandSignatureDefinition"},
    {"ZEMDeclarativeFunctionDefinition", "throwError", Member::Set, "ZEMCommandSignatureDefinition"},
    {"ZEMDeclarativeFunctionDefinitionV3", "version", Member::Uint32, ""},
    {"ZEMDeclarativeFunctionDefinitionV3", "implementation", Member::Set, "(implementation)"},
    {"ZEMDeclarativeFunctionDefinitionV3", "onCall", Member::Set, "(onCall)"},
    {"ZEMDeclarativeFunctionDefinitionV3", "progress", Member::Set, "ZEMCommandSignatureDefinition"},
    {"ZEMDeclarativeFunctionDefinitionV3", "throwError", Member::Set, "ZEMCommandSignatureDefinition"},
    {"ZEMDeclarativeFunctionDefinitionV3", "emit", Member::SetArray, "ZEMEmitEventDefinition"},
    {"(implementation)", "version", Member::Uint32, ""},
    {"(onCall)", "in", Member::Set, "ZEMCommandSignatureDefinition"},
    {"(onCall)", "out", Member::Set, "ZEMCommandSignatureDefinition"},
    {"ZEMCommandSignatureDefinition", "parameters", Member::SetArray, "ZEMPropertyDefinition"},
    {"ZEMPropertyDefinition", "parameters", Member::SetArray, "ZEMPropertyDefinition"},
    {"ZEMPropertyDefinition", "parametersArray", Member::SetArray, "ZEMPropertyDefinition"},
    {"ZEMPropertyDefinition", "byteLimit", Member::Uint64, ""},
    {"ZEMPropertyDefinition", "charLimit", Member::Uint64, ""},
};

/// A JSON number as an unsigned integer of at most `max`, when it is one.
template <class T>
void TypeNumber(Parameters& set, const char* key) {
  double number = 0;
  if (!set.ExistsWithType(key, "double") || FAILED(set.ReadDouble(key, number))) return;
  if (number < 0 || number > static_cast<double>(std::numeric_limits<T>::max()) || std::floor(number) != number) {
    return;
  }
  if constexpr (sizeof(T) == 4) {
    set.WriteUint32(key, static_cast<uint32_t>(number));
  } else {
    set.WriteUint64(key, static_cast<uint64_t>(number));
  }
}

void TypeForm(Parameters& set, std::string_view form, int depth);

/// An untyped set read as `form`; an object type is declared only for a form that has one.
void TypeNested(Parameters& set, std::string_view form, int depth) {
  TypeForm(set, form, depth + 1);
  if (!form.starts_with('(')) set.DeclareAsObject(VELUnicodeString(std::string(form)));
}

/// Gives the members of an untyped `set` the types that the readers of `form` expect; a set already typed is left.
void TypeForm(Parameters& set, std::string_view form, int depth) {
  if (depth >= HX::kNestingLimit) return;
  for (const FormMember& entry : kFormMembers) {
    if (entry.form != form) continue;
    const std::string key(entry.key);
    switch (entry.member) {
      case Member::Uint32:
        TypeNumber<uint32_t>(set, key.c_str());
        break;
      case Member::Uint64:
        TypeNumber<uint64_t>(set, key.c_str());
        break;
      case Member::Set: {
        Parameters nested = set.CreateEmptyParameters();
        if (!set.ExistsWithType(key.c_str(), kUntyped.data()) || FAILED(set.ReadParameters(key.c_str(), nested))) break;
        TypeNested(nested, entry.nested, depth);
        set.WriteParameters(key.c_str(), nested);
        break;
      }
      case Member::SetArray: {
        std::vector<Parameters> items;
        if (!set.ExistsWithType(key.c_str(), "Parameters[]") ||
            FAILED(set.ReadParametersArray(key.c_str(), kUntyped.data(), items))) {
          break;
        }
        for (Parameters& item : items) {
          if (item.GetObjectType() == VELUnicodeString(kUntyped.data())) TypeNested(item, entry.nested, depth);
        }
        set.WriteParametersArray(key.c_str(), VELUnicodeString(std::string(entry.nested)), items);
        break;
      }
    }
  }
}

}  // namespace

long ReadDefinitionForm(const Parameters& inputs, const char* key, const char* type, Parameters& form) {
  Parameters received = inputs.CreateEmptyParameters();
  if (SUCCEEDED(inputs.ReadParameters(key, kUntyped.data(), received)) &&
      received.GetObjectType() == VELUnicodeString(kUntyped.data())) {
    TypeForm(received, type, 0);
    const long declared = received.DeclareAsObject(VELUnicodeString(type));
    if (SUCCEEDED(declared)) form = std::move(received);
    return declared;
  }
  return inputs.ReadParameters(key, type, form);
}

std::vector<std::string> ReadNames(const Parameters& inputs, const char* key) {
  std::vector<std::string> names;
  inputs.ReadStringArray(key, names);
  return names;
}

CallableName ReadCallableName(const Parameters& inputs, const char* nameKey) {
  CallableName callable;
  inputs.ReadString("pool", callable.pool);
  inputs.ReadString(nameKey, callable.name);
  inputs.ReadUint32("version", callable.version);
  return callable;
}

}  // namespace ZEM::Introspection
