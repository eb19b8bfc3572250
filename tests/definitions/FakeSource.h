// A repository as the definition readers see it: one custom implementation kind, library command factories and
// event files under the test root.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "HX/Files.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/FunctionInterface.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DefinitionSource.h"
#include "parameters/ParametersFactory.h"
#include "tests/definitions/Fixture.h"

namespace ZEM::testing {

class FakeCommandFactory : public CommandFactory {
 public:
  explicit FakeCommandFactory(std::string library) : library_(std::move(library)) {}
  CommandInterface* Create(ErrorCollector&, Commands&, Node&, bool) override { return nullptr; }
  long Delete(CommandInterface*, bool) override { return S_OK; }
  long ToParameters(Parameters& out) override { return out.WriteString("library", library_); }
  long ToJSON(JSON::JOStream& out) override {
    out.Add("library", library_);
    return S_OK;
  }

 private:
  std::string library_;
};

class FakeFunctionFactory : public FunctionFactory {
 public:
  FunctionInterface* CreateFunctionInstance(Node&, bool, ErrorCollector&) override { return nullptr; }
  long DeleteFunctionInstance(FunctionInterface*, bool) override { return S_OK; }
  long ToParameters(Parameters& out) override { return out.WriteString("library", "lib"); }
  long ToJSON(JSON::JOStream& out) override {
    out.Add("library", "lib");
    return S_OK;
  }
};

/// "library_v1": settings are any object with string members; declares no error or progress answers of its own.
class FakeImplementation : public CustomImplementation {
 public:
  const std::string& GetKey() const override { return key_; }
  std::unique_ptr<Parameters> ParseSettings(ErrorCollector& errors, const Types& types,
                                            const JSON::JIStream& settings) override {
    if (settings.Exist("refuse")) return nullptr;
    auto set = std::make_unique<Parameters>(types);
    for (const std::string& key : settings.Keys()) set->WriteString(key.c_str(), settings.ReadString(key));
    return set;
  }
  FunctionFactory* CreateFunctionFactory(ErrorCollector&, const Parameters&, const VELUnicodeString&,
                                         const VELUnicodeString&, uint32_t) override {
    return new FakeFunctionFactory;
  }
  void DeleteFunctionFactory(FunctionFactory* factory) override { delete factory; }
  long WriteReference(const Parameters& settings, Parameters& out) override {
    out.WriteString("name", "library");
    out.WriteUint32("version", 1);
    return out.WriteParameters("settings", settings);
  }
  long CheckErrorAnswer(ErrorCollector&, Parameters&) override { return S_FALSE; }
  std::unique_ptr<Parameters> ErrorAnswerFromJSON(const JSON::JIStream&, ErrorCollector&, const Types&) override {
    return nullptr;
  }
  long CheckProgressAnswer(ErrorCollector&, Parameters&) override { return S_FALSE; }
  std::unique_ptr<Parameters> ProgressAnswerFromJSON(const JSON::JIStream&, ErrorCollector&, const Types&) override {
    return nullptr;
  }

 private:
  std::string key_ = "library_v1";
};

class FakeSource : public DefinitionSource {
 public:
  FakeSource(Types& types, std::string root) : types_(types), root_(std::move(root)) {}

  Types& GetTypes() override { return types_; }
  DeclarativeEventDefinition* GetEvent(ErrorCollector& errors, const std::string& name) override {
    auto it = events_.find(name);
    if (it != events_.end()) return it->second.get();
    const std::string folder = root_ + "/resources/ZEMEvents/";
    if (!HX::fileExist(folder + name + ".json")) {
      errors.AddError("Event <" + name + "> declarative file not found.");
      return nullptr;
    }
    auto event = DeclarativeEventDefinition::ReadFromFile(errors, types_, folder, name + ".json");
    return (events_[name] = std::move(event)).get();
  }
  CustomImplementation* FindCustomImplementation(const std::string& key) override {
    return key == "library_v1" || key == "library_v2" ? &implementation_ : nullptr;
  }
  std::unique_ptr<CommandFactory> ReadCommandImplementation(ErrorCollector& errors, const JSON::JIStream& object,
                                                            const std::string&, const std::string&, uint32_t) override {
    if (object.ReadString("library").empty()) {
      errors.AddError("Unexpected definition for property <implementation>");
      return nullptr;
    }
    return std::make_unique<FakeCommandFactory>(object.ReadString("library"));
  }
  std::unique_ptr<CommandFactory> CommandImplementationFromLibrary(ErrorCollector&, const std::string& library,
                                                                   const std::string&, const std::string&,
                                                                   uint32_t) override {
    return std::make_unique<FakeCommandFactory>(library);
  }
  std::unique_ptr<CommandFactory> MakeLibraryCommandFactory(const std::string&, const std::string&, uint32_t,
                                                            uint32_t implementationVersion, const std::string& library,
                                                            const std::string&) override {
    if (implementationVersion != 1 && implementationVersion != 2) return nullptr;
    return std::make_unique<FakeCommandFactory>(library);
  }
  bool ReadFunctionImplementation(ErrorCollector& errors, const JSON::JIStream& implementation, std::string& key,
                                  JSON::JIStream& settings) override {
    if (!implementation.Exist("library") && !implementation.Exist("debugLibrary")) {
      return errors.AddError("Unexpected property <" +
                             (implementation.Keys().empty() ? std::string() : implementation.Keys()[0]) + ">");
    }
    key = "library_v1";
    JSON::JOStream out;
    out.Add("release", implementation.ReadString("library"));
    if (implementation.Exist("refuse")) out.Add("refuse", true);
    settings = JSON::JIStream(out);
    return true;
  }

 private:
  Types& types_;
  std::string root_;
  FakeImplementation implementation_;
  std::map<std::string, std::unique_ptr<DeclarativeEventDefinition>> events_;
};

}  // namespace ZEM::testing
