// A small type registry and declared definitions for the container's tests: declared types are built in the test,
// checks accept a set whose own properties are all declared, and what is published or logged is kept.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "parameters/ParametersImpl.h"
#include "parameters/TypeRegistry.h"
#include "tests/support/Bytes.h"

namespace ZEM::testing {

// Answers with what the constructor was given, except for nested_ and default_, which a test fills
// in after Add() has returned the property.
class TestProperty : public DeclaredProperty {
 public:
  TestProperty(std::string label, PropertyKind kind, std::string type, bool isArray = false)
      : label_(std::move(label)), kind_(kind), type_(std::move(type)), isArray_(isArray) {}

  const std::string& GetLabel() const override { return label_; }
  PropertyKind GetKind() const override { return kind_; }
  const std::string& GetTypeName() const override { return type_; }
  bool IsArray() const override { return isArray_; }
  // An int32 array gives "int32[]", while an array without a type name gives an empty string
  // rather than a bare "[]".
  std::string GetFullTypeName() const override { return isArray_ && !type_.empty() ? type_ + "[]" : type_; }
  std::shared_ptr<const DeclaredDefinition> GetNestedDefinition() const override { return nested_; }
  const Parameters* GetDefaultValue() const override { return default_.get(); }

  std::shared_ptr<const DeclaredDefinition> nested_;
  // Owned here; GetDefaultValue() lends a raw pointer that is null until a test sets this.
  std::unique_ptr<Parameters> default_;

 private:
  std::string label_;
  PropertyKind kind_;
  std::string type_;
  bool isArray_;
};

class TestDefinition : public DeclaredDefinition {
 public:
  explicit TestDefinition(bool untyped = false) : untyped_(untyped) {}

  // The returned reference survives later calls, because the vector holds pointers and growing it
  // does not move the properties. A label added twice is kept twice, and FindProperty() returns
  // the first.
  TestProperty& Add(std::string label, PropertyKind kind, std::string type, bool isArray = false) {
    properties_.push_back(std::make_unique<TestProperty>(std::move(label), kind, std::move(type), isArray));
    return *properties_.back();
  }
  const DeclaredProperty* FindProperty(HX::StringView label) const override {
    for (const auto& property : properties_) {
      if (HX::StringView(property->GetLabel()) == label) return property.get();
    }
    return nullptr;
  }
  size_t GetPropertyCount() const override { return properties_.size(); }
  // The index must be below GetPropertyCount().
  const DeclaredProperty& GetPropertyAt(size_t index) const override { return *properties_[index]; }
  bool IsUntyped() const override { return untyped_; }

 private:
  std::vector<std::unique_ptr<TestProperty>> properties_;
  bool untyped_;
};

// The interface's methods are const, so the records they keep are mutable and a test can read them
// directly afterwards.
class TestRegistry : public TypeRegistry {
 public:
  Parameters NewSet() const { return ParametersImpl::MakeHandle(*this); }

  /// Declares a type whose check accepts the sets whose own properties it all declares.
  std::shared_ptr<TestDefinition> Declare(const std::string& name) {
    // Declaring a name again replaces its entry in types_, while pointers handed out earlier keep
    // the former definition alive.
    auto definition = std::make_shared<TestDefinition>();
    types_[name] = definition;
    return definition;
  }

  // Counts the call before anything else, so refused checks count too. An undeclared type name is
  // an error at once; otherwise the loop runs to its end and adds one error for each undeclared
  // property. With a type that declares just "sides", a set holding "sides" and "x" gets a single
  // error, for "x". Missing properties are no error, so an empty set passes.
  long CheckParametersConsistency(ErrorCollector& errors, const Parameters& set,
                                  const std::string& typeName) const override {
    ++checks;
    if (serialize.count(typeName)) return S_OK;  // a native type: nothing to check
    auto found = types_.find(typeName);
    if (found == types_.end()) {
      return errors.AddErrorResult("Cannot check Parameters consistency, no declarative type for type: " + typeName);
    }
    long rc = S_OK;
    for (const auto& [name, blob] : ParametersImpl::Of(set).Properties()) {
      if (!found->second->FindProperty(name)) rc = errors.AddErrorResult("Unexpected property, Name <" + name + ">");
    }
    // The check has a side effect: a set that passes is linked to its definition, although it came
    // in as const. The typed nested read in Switches_test.cpp gets its default this way.
    if (SUCCEEDED(rc)) ParametersImpl::Of(set).SetDeclaredDefinition(found->second);
    return rc;
  }
  // Records the request and loads nothing; types exist here only through Declare().
  void LoadDeclaredType(const std::string& typeName) const override { loads.push_back(typeName); }
  std::shared_ptr<const DeclaredDefinition> FindDeclaredTypeDefinition(const std::string& typeName) const override {
    auto found = types_.find(typeName);
    return found == types_.end() ? nullptr : found->second;
  }
  // Returns E_FAIL, so a caller can publish and fail in one statement.
  long PublishError(const std::string& text) const override {
    std::lock_guard lock(mutex_);
    published.push_back(text);
    return E_FAIL;
  }
  void LogError(const std::string& text) const override {
    std::lock_guard lock(mutex_);
    logged.push_back(text);
  }
  /// Drops what was published, logged and loaded so far.
  void Forget() const {
    // Leaves checks and the declared types as they are, so a test that counts checks across a
    // Forget() must take the difference.
    std::lock_guard lock(mutex_);
    published.clear();
    logged.clear();
    loads.clear();
  }
  // Looks up by type name alone and ignores the native type; an unregistered name gives null.
  void* GetSerializeFunction(const VELUnicodeString& type, const std::type_index& nativeType) const override {
    auto found = serialize.find(type.ToUTF8());
    return found == serialize.end() ? nullptr : found->second;
  }
  void* GetUnserializeFunction(const Parameters& object, const VELUnicodeString& type,
                               const std::type_index& nativeType) const override {
    auto found = unserialize.find(type.ToUTF8());
    return found == unserialize.end() ? nullptr : found->second;
  }

  mutable std::vector<std::string> published;
  mutable std::vector<std::string> logged;
  mutable std::vector<std::string> loads;
  // Atomic because it is raised without taking the mutex.
  mutable std::atomic<int> checks = 0;
  // Having a key here also makes CheckParametersConsistency() accept that type name without
  // looking at the set, whatever pointer is stored under it.
  std::map<std::string, void*> serialize;
  std::map<std::string, void*> unserialize;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TestDefinition>> types_;
};

using test_support::Bytes;

}  // namespace ZEM::testing
