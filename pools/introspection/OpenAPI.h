// The OpenAPI description of one deployed function, as JSON and as YAML.
#pragma once

#include <string>
#include <vector>

#include "HX/JSON.h"
#include "pools/introspection/Introspection.h"

namespace ZEM {

class TypesImpl;

/// Writes YAML line by line at an indentation level of two spaces each. Keys are given as they read: the writer
/// leaves bare each key that YAML 1.1 and 1.2 readers take as that same text, quotes any other, and writes a key
/// too long to stand before its colon as an explicit "? " key. Values and list items are given as written.
class ZEM_INTERNAL YAMLWriter {
 public:
  void WriteLine(const std::string& line);
  void OpenKey(const std::string& key);
  void WriteKey(const std::string& key);
  void WriteKeyValue(const std::string& key, const std::string& value);
  void OpenListItem(const std::string& item);
  void CloseKey() { --level_; }
  void ResetLevel() { level_ = 0; }
  const std::string& GetText() const { return text_; }

  /// `text` as a double-quoted scalar that every YAML reader takes back unchanged.
  static std::string Quote(const std::string& text);
  /// `text` bare when it reads back as itself, else quoted.
  static std::string Scalar(const std::string& text);

 private:
  /// Writes `key` with ":" and `rest`, on one line, or on two lines as an explicit key when it is too long.
  void WriteKeyLine(const std::string& key, const std::string& rest);

  std::string text_;
  int32_t level_ = 0;
};

/// What both forms share: the function named by the caller, the names made from its REST path, and the declared
/// types that its properties reference, in order of first reference.
class OpenAPIGenerator : public IntrospectionFunction {
 public:
  using IntrospectionFunction::IntrospectionFunction;
  long Execute(const Parameters& inputs, Channel& channel) override;
  virtual void Generate(std::string& text) = 0;

 protected:
  /// Looks the function up and fills the names; false with `text` set to the error answer when it cannot.
  bool Prepare(TypesImpl*& types, JSON::JIStream& definition, std::string& error, bool json);
  void Record(const std::string& type);
  std::string Reference(const std::string& schema) const { return "#/components/schemas/" + schema; }
  std::string TypeSchema(const std::string& type) const { return operationId_ + "_" + type; }
  std::string ModelSchema() const { return operationId_ + "_Model"; }
  std::string OutputsSchema() const { return operationId_ + "_Outputs"; }

  std::string pool_;
  std::string function_;
  int32_t version_ = -1;
  std::string path_;
  std::string operationId_;
  std::string method_;
  std::vector<std::string> referencedTypes_;
  std::unique_ptr<Introspection::TemporaryScope> scope_;
};

class ZEM_INTERNAL OpenAPIJSONGenerator final : public OpenAPIGenerator {
 public:
  using OpenAPIGenerator::OpenAPIGenerator;
  void Generate(std::string& text) override;

 private:
  JSON::JOStream BuildPathItem(const JSON::JIStream& definition);
  JSON::JOStream BuildResponses(const JSON::JIStream& definition);
  JSON::JOStream BuildSchemas(const JSON::JIStream& definition, TypesImpl& types);
  JSON::JOStream BuildSignatureSchema(const JSON::JIStream& signature, TypesImpl& types, bool withCallProperties);
  bool BuildCustomTypeSchema(TypesImpl& types, const std::string& type, JSON::JOStream& target);
  JSON::JOStream BuildPropertiesSchema(const std::vector<JSON::JIStream>& list, std::vector<std::string>& required);
  JSON::JOStream BuildObjectSchema(const std::vector<JSON::JIStream>& list);
  JSON::JOStream BuildCallPropertySchema(const std::string& value);
  void ApplyOptional(const JSON::JIStream& property, JSON::JOStream& target, std::vector<std::string>& required,
                     const std::string& type, const std::string& label, bool skipDefault);
  static void BuildBasicSchema(const std::string& type, bool bufferAllowed, JSON::JOStream& target);
};

class ZEM_INTERNAL OpenAPIYAMLGenerator final : public OpenAPIGenerator {
 public:
  using OpenAPIGenerator::OpenAPIGenerator;
  void Generate(std::string& text) override;

 private:
  void WriteResponses(const JSON::JIStream& definition);
  void WriteSchemas(const JSON::JIStream& definition, TypesImpl& types);
  /// Writes the properties of a signature; false when a type error ended the schemas section.
  bool WriteSignature(const JSON::JIStream& signature, TypesImpl& types, std::vector<std::string>& required,
                      bool skipCallLabels);
  std::vector<std::string> WriteProperties(const std::vector<JSON::JIStream>& list, bool skipCallLabels = false);
  void WriteBasicSchema(const std::string& type, bool bufferAllowed);
  void WriteRequired(const std::vector<std::string>& labels);
  bool WriteCustomTypeSchema(TypesImpl& types, const std::string& type);
  void WriteCustomTypeSchemas(TypesImpl& types);

  YAMLWriter writer_;
};

}  // namespace ZEM
