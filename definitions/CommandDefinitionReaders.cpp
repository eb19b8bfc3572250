// The two grammars of command files and bundle entries.
#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/DefinitionSource.h"
#include "definitions/DefinitionVisitor.h"
#include "definitions/ParametersFileDefinition.h"
#include "definitions/TypesImpl.h"

namespace ZEM {

namespace {

// The position of a key is its stage number, the index into Stages::in and Stages::answers, and
// the error messages turn the number back into the key. The order must therefore stay begin,
// command, end.
constexpr const char* kStageKeys[] = {"onBeginParameters", "onCommandParameters", "onEndParameters"};

// Returns 0 to 2 for a stage key and -1 for any other, so callers test for >= 0 before using it as
// an index.
int StageOf(const HX::StringView& key) {
  for (int stage = 0; stage < 3; ++stage) {
    if (key == kStageKeys[stage]) return stage;
  }
  return -1;
}

// What a visitor has gathered so far from one definition. Keys are handled one by one as they are
// met, so the visitors only store here, and the two ReadGrammar functions check for completeness
// once the whole object is read. It refers to its caller's arguments and must not outlive the
// call. Both functions initialize it by position: a new or moved field has to be matched in both
// lists.
struct CommandRead {
  ErrorCollector& errors;
  DefinitionSource& source;
  const std::string& pool;
  const std::string& name;
  uint32_t version;
  bool bundleEntry;
  DeclarativeCommandDefinition::Stages stages;
  DeclarativeCommandDefinition::Signature throwError;
  std::string desc;
  std::unique_ptr<CommandFactory> factory;
  std::string library;  // grammar 1 "library": the factory is made at the end
  // Set as soon as an implementation is named, even if no factory came of it. ReadGrammar1 uses it
  // to tell a missing implementation from a "library" whose factory is still to be made.
  bool hasImplementation = false;
};

// Inside a bundle these keys accompany the definition and are passed over by the visitors. In a
// file of its own a command may not carry them, and they are handled like any unknown key.
bool IsBundleMember(const CommandRead& read, const HX::StringView& key) {
  return read.bundleEntry && (key == "name" || key == "version" || key == "filename");
}

// The two sets differ only in the first flag: true for <in>, false for <answers> and <throwError>.
constexpr PropertyReadOptions kInOptions{true, false, true};
constexpr PropertyReadOptions kAnswerOptions{false, false, true};

// Takes the members of a grammar 2 definition. Numbers and texts it does not know go to
// DefinitionVisitor, and objects go to Member, which stores their result in the CommandRead.
class CommandVisitor2 : public DefinitionVisitor {
 public:
  explicit CommandVisitor2(CommandRead& read) : DefinitionVisitor(kDefinitionWords), read_(read) {}

  using DefinitionVisitor::Visit;
  bool Visit(const HX::StringView& key, double number) override {
    if (key == "grammarVersion" || IsBundleMember(read_, key)) return true;
    return DefinitionVisitor::Visit(key, number);
  }
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "desc") {
      read_.desc = text.ToString();
      return true;
    }
    if (IsBundleMember(read_, key)) return true;
    return DefinitionVisitor::Visit(key, text);
  }
  // Each object member reports into a collector of its own, so that its errors reach the caller
  // grouped under the property they come from. Acceptance is returned apart from the errors.
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    ErrorCollector member;
    const bool accepted = Member(member, key, object);
    if (member.HasErrors()) read_.errors.AddErrorsIn("In property <" + key.ToString() + ">", member);
    return accepted;
  }

 protected:
  // Reports into whichever collector errors_ points at, which Member switches for the length of
  // one call.
  bool Unexpected(const HX::StringView& key, const char* kind) override {
    return errors_->AddError("Unexpected command definition with key <" + key.ToString() + "> and value from type " +
                             kind);
  }

 private:
  bool Member(ErrorCollector& member, const HX::StringView& key, const JSON::JIStream& object) {
    const Types& types = read_.source.GetTypes();
    if (key == "implementation") {
      read_.factory = read_.source.ReadCommandImplementation(member, object, read_.pool, read_.name, read_.version);
      read_.hasImplementation = true;
      // A source that gives no factory and no reason still leaves an error behind, so the refusal
      // is not silent.
      if (!read_.factory && !member.HasErrors()) member.AddError("Unexpected definition for property <implementation>");
      return read_.factory != nullptr;
    }
    if (key == "throwError") {
      ErrorCollector nested;
      read_.throwError = CommandSignatureDefinition::CreateFromJSON(nested, types, object, kAnswerOptions);
      if (nested.HasErrors()) member.AddErrorsIn("In property <throwError>", nested);
      return read_.throwError != nullptr;
    }
    // A stage such as onEndParameters (2) fills in[2] and answers[2]. Errors within <in> do not
    // keep <answers> from being read, so one pass can report both; the stage is accepted only if
    // both signatures were made.
    const int stage = StageOf(key);
    if (stage >= 0) {
      if (!object.Exist("in")) return member.AddError("Missing mandatory property <in>");
      ErrorCollector inErrors;
      read_.stages.in[stage] =
          CommandSignatureDefinition::CreateFromJSON(inErrors, types, object.ReadObject("in"), kInOptions);
      if (inErrors.HasErrors()) member.AddErrorsIn("In property <in>", inErrors);
      if (!object.Exist("answers")) return member.AddError("Missing mandatory property <answers>");
      ErrorCollector answerErrors;
      read_.stages.answers[stage] =
          CommandSignatureDefinition::CreateFromJSON(answerErrors, types, object.ReadObject("answers"), kAnswerOptions);
      if (answerErrors.HasErrors()) member.AddErrorsIn("In property <answers>", answerErrors);
      return read_.stages.in[stage] && read_.stages.answers[stage];
    }
    // Puts the message for an unknown key under "In property <...>" like the other errors of this
    // member. The pointer must be set back before returning: member is a local of Visit and is
    // gone after it.
    errors_ = &member;
    const bool result = Unexpected(key, "object");
    errors_ = &read_.errors;
    return result;
  }

  CommandRead& read_;
  // Initialized from read_, which therefore has to stay declared before it.
  ErrorCollector* errors_ = &read_.errors;
};

// Takes the members of a grammar 1 definition. The same object also visits the inside of each
// stage, so its Visit methods see the top-level keys as well as <in> and <answers>, and current_
// says which stage the latter belong to.
class CommandVisitor1 : public JSON::JVisitor {
 public:
  explicit CommandVisitor1(CommandRead& read) : JSON::JVisitor(true), read_(read) {}

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, double number) override {
    // 1 passes, 1.5 is reported as unknown.
    if (key == "grammarVersion" && number <= 1) return true;
    if (read_.bundleEntry && key == "version") return true;
    // A stray number (or a fractional grammar version above 1) would stop the reading without a word.
    return read_.errors.AddError("Unknown Property <" + key.ToString() + ">");
  }
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    const std::string value = text.ToString();
    if (key == "desc") {
      read_.desc = value;
      return true;
    }
    // Of "library" and "implementation" the one read last counts: this one drops a factory already
    // made, and <implementation> clears the library name.
    if (key == "library") {
      read_.library = value;
      read_.factory.reset();
      read_.hasImplementation = true;
      return true;
    }
    const int stage = StageOf(key);
    // As a text, a stage can only be "none", which stands for both directions. It stores empty
    // signatures rather than leaving the pointers null, so the stage counts as defined.
    if (stage >= 0) {
      if (value != "none") return read_.errors.AddError("Invalid Property <" + key.ToString() + ">");
      read_.stages.in[stage] = std::make_unique<CommandSignatureDefinition>();
      read_.stages.answers[stage] = std::make_unique<CommandSignatureDefinition>();
      return true;
    }
    if (key == "in" || key == "answers") return StringSignature(key == "in", value);
    if (IsBundleMember(read_, key)) return true;
    return read_.errors.AddError("Unknown Property <" + key.ToString() + ">");
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key == "implementation") {
      read_.library.clear();
      // Errors go straight to the caller's collector here, which may already hold some. Comparing
      // the counts tells whether the source explained its failure: 2 before and 2 after with no
      // factory means it did not, and the general message is added.
      const size_t before = read_.errors.GetErrors().size();
      read_.factory =
          read_.source.ReadCommandImplementation(read_.errors, object, read_.pool, read_.name, read_.version);
      read_.hasImplementation = true;
      if (!read_.factory && read_.errors.GetErrors().size() == before) {
        read_.errors.AddError("Unexpected definition for property <implementation>");
      }
      return read_.factory != nullptr;
    }
    const int stage = StageOf(key);
    if (stage >= 0) {
      // Must be set before Apply, which comes back into this visitor with <in> and <answers>; they
      // are stored under this number.
      current_ = stage;
      if (!object.Exist("in")) return read_.errors.AddError("Missing Property <in> in " + key.ToString());
      if (!object.Exist("answers")) return read_.errors.AddError("Missing Property <answers> in " + key.ToString());
      return object.Apply(*this);
    }
    if (key == "in" || key == "answers") {
      const bool isInput = key == "in";
      // An empty object means no parameters, as "none" does, and is not handed to FromCommandJSON.
      auto signature = object.Empty() ? std::make_unique<CommandSignatureDefinition>()
                                      : CommandSignatureDefinition::FromCommandJSON(
                                            read_.errors, read_.source.GetTypes(), object, isInput);
      if (!signature) {
        // Names the stage as well, since the same two keys occur in each of the three.
        return read_.errors.AddError("Error in <" + std::string(kStageKeys[current_]) + "> : <" + key.ToString() + ">");
      }
      (isInput ? read_.stages.in : read_.stages.answers)[current_] = std::move(signature);
      return true;
    }
    return read_.errors.AddError("Unknown Property (or this property should not be an JSON object) <" + key.ToString() +
                                 ">");
  }

 private:
  // Reads the short form of <in> or <answers>. The tests run from the most particular to the most
  // general: "none", "Parameters", a name ending in .json, and whatever is left is taken as the
  // name of a declared type. The two reserved words therefore hide types of the same name.
  bool StringSignature(bool isInput, const std::string& text) {
    const char* member = isInput ? "in" : "answers";
    const Types& types = read_.source.GetTypes();
    std::unique_ptr<CommandSignatureDefinition> signature;
    if (text == "none") {
      signature = std::make_unique<CommandSignatureDefinition>();
    } else if (text == "Parameters") {
      signature = std::make_unique<CommandSignatureDefinition>(
          PropertyKinds::Untyped, std::make_shared<ParametersDefinition>(PropertyKinds::Untyped), isInput, "", false);
    } else if (text.ends_with(".json")) {
      ParametersFileDefinition* file = types.GetImpl().GetParametersFile(read_.errors, text);
      // A file can be found and still have no usable definition; both cases are refused before the
      // signature is built from it.
      if (file == nullptr || !file->GetSharedDefinition()) {
        return read_.errors.AddError(std::string("Invalid Property <") + member + ">");
      }
      signature = std::make_unique<CommandSignatureDefinition>(*file, isInput, "", false);
    } else {
      DeclarativeTypeDefinition* type = types.GetImpl().GetDeclarativeType(read_.errors, text, true);
      if (type == nullptr) {
        return read_.errors.AddError("Invalid value <" + text + "> for property <" + member + "> in <" +
                                     kStageKeys[current_] + ">");
      }
      signature = std::make_unique<CommandSignatureDefinition>(*type, "", false);
    }
    (isInput ? read_.stages.in : read_.stages.answers)[current_] = std::move(signature);
    return true;
  }

  CommandRead& read_;
  int current_ = 0;
};

}  // namespace

// Returns null on failure. The visitor judges the members one at a time; what is checked after it
// is what only the whole object can show: that there is a factory and that all three stages have
// both signatures.
std::unique_ptr<DeclarativeCommandDefinition> DeclarativeCommandDefinition::ReadGrammar2(
    ErrorCollector& errors, DefinitionSource& source, const std::string& pool, const std::string& name,
    uint32_t version, const std::string& filepath, const std::string& filename, const JSON::JIStream& object,
    bool bundleEntry) {
  CommandRead read{errors, source, pool, name, version, bundleEntry, {}, nullptr, {}, nullptr, {}, false};
  CommandVisitor2 visitor(read);
  if (!object.Apply(visitor)) return nullptr;
  if (!read.factory) {
    errors.AddError("No implementation found");
    return nullptr;
  }
  for (int stage = 0; stage < 3; ++stage) {
    // A null pointer means the stage was never given. A signature without parameters is not null
    // and passes.
    if (!read.stages.in[stage] || !read.stages.answers[stage]) {
      errors.AddError("Unexpected command definition. Begin, Command and End parameters have to be defined");
      return nullptr;
    }
  }
  return std::make_unique<DeclarativeCommandDefinition>(pool, name, version, filepath, filename, std::move(read.stages),
                                                        std::move(read.throwError), std::move(read.factory), read.desc);
}

// Returns null on failure. Unlike grammar 2, it may still have to make the factory after the
// visit, from the name given as "library".
std::unique_ptr<DeclarativeCommandDefinition> DeclarativeCommandDefinition::ReadGrammar1(
    ErrorCollector& errors, DefinitionSource& source, const std::string& pool, const std::string& name,
    uint32_t version, const std::string& filepath, const std::string& filename, const JSON::JIStream& object,
    bool bundleEntry) {
  CommandRead read{errors, source, pool, name, version, bundleEntry, {}, nullptr, {}, nullptr, {}, false};
  CommandVisitor1 visitor(read);
  if (!object.Apply(visitor)) return nullptr;
  if (!read.hasImplementation) {
    errors.AddError("No implementation found");
    return nullptr;
  }
  // A failed <implementation> has already ended the visit, so a null factory here means that
  // "library" was the last one read. Waiting until now avoids making a factory that a later
  // <implementation> would replace.
  if (!read.factory) {
    read.factory = source.CommandImplementationFromLibrary(errors, read.library, pool, name, version);
  }
  if (!read.factory) {
    errors.AddError("Unexpected definition for property <implementation>");
    return nullptr;
  }
  // Grammar 1 has no <throwError>: its visitor reports that key as unknown, hence the null
  // signature.
  return std::make_unique<DeclarativeCommandDefinition>(pool, name, version, filepath, filename, std::move(read.stages),
                                                        nullptr, std::move(read.factory), read.desc);
}

}  // namespace ZEM
