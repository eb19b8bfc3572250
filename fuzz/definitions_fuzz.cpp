// Feeds one JSON object to every definition reader: property definitions of both grammars, signatures, type, event,
// command and function definitions, and default values. No input may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "HX/Context.h"
#include "HX/JSON.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/CommandSignatureDefinition.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeEventDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/DefaultValue.h"
#include "definitions/DefinitionSource.h"
#include "definitions/ParametersDefinition.h"
#include "definitions/TypesImpl.h"

namespace {

// One parsed JSON object goes to each reader in turn, all of them sharing one error collector and
// one type registry. The registry lives in a World built on the first parsed input and kept for
// the process, while the collector and the definitions are made anew for each input. Readers that
// need more than types ask Source, whose answers are fixed and never depend on the input. Most
// results are dropped, since ending without fault is what counts.
class Factory : public ZEM::CommandFactory {
 public:
  // Gives no instance, which is why Delete can report S_OK without releasing anything.
  ZEM::CommandInterface* Create(ZEM::ErrorCollector&, ZEM::Commands&, ZEM::Node&, bool) override { return nullptr; }
  long Delete(ZEM::CommandInterface*, bool) override { return S_OK; }
  long ToParameters(ZEM::Parameters& out) override { return out.WriteString("library", "x"); }
  long ToJSON(JSON::JOStream& out) override {
    out.Add("library", "x");
    return S_OK;
  }
};

class Source : public ZEM::DefinitionSource {
 public:
  explicit Source(ZEM::Types& types) : types_(types) {}
  ZEM::Types& GetTypes() override { return types_; }
  // The error is added before the null return, so a refused event leaves a text behind.
  ZEM::DeclarativeEventDefinition* GetEvent(ZEM::ErrorCollector& errors, const std::string& name) override {
    errors.AddError("Event <" + name + "> declarative file not found.");
    return nullptr;
  }
  ZEM::CustomImplementation* FindCustomImplementation(const std::string&) override { return nullptr; }
  // Each call makes a new factory and hands its ownership to the caller; the arguments play no
  // part in it.
  std::unique_ptr<ZEM::CommandFactory> ReadCommandImplementation(ZEM::ErrorCollector&, const JSON::JIStream&,
                                                                 const std::string&, const std::string&,
                                                                 uint32_t) override {
    return std::make_unique<Factory>();
  }
  std::unique_ptr<ZEM::CommandFactory> CommandImplementationFromLibrary(ZEM::ErrorCollector&, const std::string&,
                                                                        const std::string&, const std::string&,
                                                                        uint32_t) override {
    return std::make_unique<Factory>();
  }
  std::unique_ptr<ZEM::CommandFactory> MakeLibraryCommandFactory(const std::string&, const std::string&, uint32_t,
                                                                 uint32_t, const std::string&,
                                                                 const std::string&) override {
    return std::make_unique<Factory>();
  }
  // The same key comes back whatever function is asked for, and the output stream is left as the
  // caller passed it.
  bool ReadFunctionImplementation(ZEM::ErrorCollector&, const JSON::JIStream&, std::string& key,
                                  JSON::JIStream&) override {
    key = "library_v1";
    return true;
  }

 private:
  ZEM::Types& types_;
};

// Members are built in declaration order: types takes context and source takes types, so the order
// must stay.
struct World {
  World() : types(context, VELUnicodeString(std::string(MORVANE_SOURCE_DIR) + "/resources")), source(types) {
    context.SetErrorSink([](HX::StringView, HX::StringView) {});
  }
  HX::Context context;
  ZEM::Types types;
  Source source;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;  // kept: the registry caches types between inputs, as a process would
  JSON::JIStream json;
  // Arrays and bare values stop here along with malformed text, so the readers below always get an
  // object.
  if (!json.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  ZEM::Types& types = world->types;
  ZEM::ErrorCollector errors;

  auto definition = std::make_shared<ZEM::ParametersDefinition>(ZEM::PropertyKinds::Inline);
  // This reads the list under "definition", while ReadParametersObject below takes the whole
  // input. With {"definition":[{}],"default":"5"} the first sees one empty object, the second sees
  // both members.
  ZEM::ReadPropertyDefinitions(errors, types, *definition, json.ReadObjects("definition"), {true, false, true});
  std::vector<JSON::JOStream> written;
  // Runs whether or not the read added errors, so a partly filled definition is written as well.
  definition->ToJSON(written);
  auto older = std::make_shared<ZEM::ParametersDefinition>(ZEM::PropertyKinds::Inline);
  ZEM::ReadParametersObject(errors, types, *older, json, true, true);

  ZEM::CommandSignatureDefinition::CreateFromJSON(errors, types, json, {true, true, false});
  ZEM::CommandSignatureDefinition::FromCommandJSON(errors, types, json, true);
  ZEM::DeclarativeTypeDefinition::ReadGrammar1(errors, types, "Fuzzed", "", "", json, true);
  ZEM::DeclarativeTypeDefinition::ReadGrammar2(errors, types, "Fuzzed", "", "", json, true);
  ZEM::DeclarativeEventDefinition::ReadFromBundle(errors, types, json);
  if (auto command =
          ZEM::DeclarativeCommandDefinition::ReadGrammar2(errors, world->source, "P", "c", 1, "", "", json, true)) {
    JSON::JOStream out;
    command->ToJSON(out);
  }
  ZEM::DeclarativeCommandDefinition::ReadGrammar1(errors, world->source, "P", "c", 1, "", "", json, true);
  ZEM::DeclarativeFunctionDefinition::ReadFromFile(errors, world->source, "P", "f", 1, "", "", json);
  ZEM::DeclarativeFunctionDefinition::ReadFromBundle(errors, world->source, "P", "f", 1, json);

  // One default text is tried against every type: "300" fits uint64 and double but is beyond int8,
  // whose largest value is 127.
  for (const char* type : {"int8", "uint64", "bool", "string", "double"}) {
    ZEM::DefaultValue value;
    value.SetString(json.ReadString("default"));
    // A new set for each type keeps "v" of one round out of the next.
    ZEM::Parameters target(types);
    value.WriteDefaultValue(errors, "v", type, json.ReadBoolean("array"), target);
    // Writes under the same name "v" into the same set as the call above, so it also meets a
    // property already there. The definition is only borrowed here; the shared pointer above keeps
    // it alive.
    value.WriteObjectDefaultValue(errors, types, "v", "Parameters", definition.get(), json.ReadBoolean("array"),
                                  target);
  }
  return 0;
}
