// The reading of a declared type that a caller describes (an upload): it links the new type into the registry, so
// it sits above the registry, which loads the other types without it.
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/TypesImpl.h"

namespace ZEM {

std::unique_ptr<DeclarativeTypeDefinition> DeclarativeTypeDefinition::FromParameters(const Types& types,
                                                                                     ErrorCollector& errors,
                                                                                     const Parameters& form,
                                                                                     const Admission& admit) {
  if (form.GetObjectType() != "ZEMDeclarativeTypeDefinition") return nullptr;
  std::string name;
  std::string category;
  std::string desc;
  std::string translatable;
  form.ReadString("name", name);
  if (name.empty()) {
    errors.AddError("Unexpected declarative type with empty name");
    return nullptr;
  }
  form.ReadString("category", category);
  if (category.empty()) {
    errors.AddError("Unexpected declarative type with empty category");
    return nullptr;
  }
  form.ReadString("translatable", translatable);
  form.ReadString("desc", desc);
  if (desc.empty()) {
    errors.AddError("Unexpected declarative type with empty description");
    return nullptr;
  }
  uint32_t version = 1;
  std::string library;
  std::string jsModule;
  std::string javaClassPath;
  if (SUCCEEDED(form.ReadString("library", library))) {
    // The top-level shorthand wins over any "implementation" member.
  } else {
    Parameters implementation(types);
    if (SUCCEEDED(form.ReadParameters("implementation", "Parameters", implementation))) {
      implementation.ReadString("library", library);
      implementation.ReadString("jsModule", jsModule);
      implementation.ReadString("javaClassPath", javaClassPath);
      implementation.ReadUint32("version", version);
    }
  }
  std::vector<Parameters> items;
  form.ReadParametersArray("definition", "ZEMPropertyDefinition", items);
  if (items.empty()) {
    errors.AddError("Unexpected declarative type with empty definition");
    return nullptr;
  }
  std::shared_ptr<ParametersDefinition> definition = ParametersDefinition::FromParameters(types, errors, items, false);
  if (!definition) return nullptr;
  std::unique_ptr<DeclarativeTypeLibrary> implementationLibrary;
  if (!library.empty() || !jsModule.empty()) {
    implementationLibrary = CreateTypeLibrary(version, library, name, "", jsModule, javaClassPath);
  }
  auto type = std::make_unique<DeclarativeTypeDefinition>(name, "", "", std::move(implementationLibrary), category,
                                                          desc, translatable, std::move(definition), true);
  if (admit && !admit(errors, *type)) return nullptr;
  types.GetImpl().LinkTranslatableType(errors, *type);
  return type;
}

}  // namespace ZEM
