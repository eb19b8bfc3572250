// The OpenAPI description of one deployed function: lookup, names, and the JSON form.
#include "pools/introspection/OpenAPI.h"

#include <algorithm>

#include "HX/Result.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/NamingRules.h"
#include "definitions/TypesImpl.h"
#include "repository/DeclarativeRepository.h"

namespace ZEM {
namespace {

// The rule every property label must meet, and also part of the text that NotCamelCase reports.
// "poolName" and "x2" pass; "PoolName", "pool_name" and the empty label fail.
constexpr const char* kLabelRule = "^[a-z][A-Za-z0-9]*$";
constexpr const char* kWildcard = "Parameters (wildcard) generation is not supported";
constexpr const char* kNotFound = "Can't find the requested ZEM Declarative File";
constexpr const char* kNoExposition =
    "No RESTExposition field found in the Declarative File (grammarVersion must be at least 3 too)";
constexpr const char* kNoPath = "No 'path' field found in the RESTExposition field of the Declarative File";

std::string UnparsedType(const std::string& type) { return "Unable to parse" + type + " Custom Type"; }
std::string UnserializedType(const std::string& type) { return "Unable to serialize" + type + " Custom Type"; }
std::string NotCamelCase(const std::string& label) { return label + " is not a camel case label (" + kLabelRule + ")"; }
std::string UnsupportedBasic(const std::string& type) { return type + " is not a valid or supported basic"; }

/// The labels of the three call properties, which the generator writes itself.
bool IsCallLabel(const std::string& label) {
  // The JSON form uses this to take these labels out of the required list, and the YAML form to
  // skip an input of the same label.
  return label == "poolName" || label == "functionName" || label == "functionVersion";
}

/// The optional rule: whether the property is required, and its default text when it has one.
struct Optionality {
  // A property with no "optional" object keeps these values, so it is required and has no default.
  bool required = true;
  bool hasDefault = false;
  std::string defaultText;
};

// A default outranks the flag: {"default_value":"5","isOptional":false} still gives an optional
// property with the default text 5. Without a default, only isOptional set to true makes the
// property optional; {"isOptional":false} leaves it required.
Optionality ReadOptional(const JSON::JIStream& property) {
  Optionality result;
  if (!property.Exist("optional")) return result;
  const JSON::JIStream optional = property.ReadObject("optional");
  if (optional.Exist("default_value")) {
    result.required = false;
    result.hasDefault = true;
    result.defaultText = optional.ReadString("default_value");
  } else if (optional.Exist("isOptional") && optional.ReadBoolean("isOptional")) {
    result.required = false;
  }
  return result;
}

/// True when `text` is one JSON value: what a default of a non-string type may be written as unquoted.
bool IsJSONValue(const std::string& text) {
  JSON::JIStream probe;
  return !text.empty() && probe.Parse("{\"v\":" + text + "}");
}

// One row of the table that maps a definition's basic type to the type and format of a schema. A
// null format means that no "format" key is written, as for bool and string.
struct BasicFormat {
  const char* name;
  const char* type;
  const char* format;
};

constexpr BasicFormat kBasics[] = {
    {"int32", "integer", "int32"},  {"int64", "integer", "int64"}, {"bool", "boolean", nullptr},
    {"double", "number", "double"}, {"float", "number", "float"},  {"string", "string", nullptr},
};

// Gives a pointer into the static table, or null for a name that is not in it. "buffer" is one of
// the names that give null, which is why both schema builders test for it after this lookup.
const BasicFormat* FindBasic(const std::string& name) {
  for (const BasicFormat& basic : kBasics) {
    if (name == basic.name) return &basic;
  }
  return nullptr;
}

/// The content of a body or an answer in JSON that the schema at `reference` describes.
JSON::JOStream JSONContent(const std::string& reference) {
  // The objects are built from the inside out, giving
  // {"application/json":{"schema":{"$ref":reference}}}. WriteJSONContent writes the same nesting
  // in YAML, there with the "content" key included.
  JSON::JOStream schema;
  schema.Add("$ref", reference);
  JSON::JOStream media;
  media.Add("schema", schema);
  JSON::JOStream content;
  content.Add("application/json", media);
  return content;
}

}  // namespace

// Reads the three inputs that name the function, lets the derived generator fill one text, and
// sends that text back.
long OpenAPIGenerator::Execute(const Parameters& inputs, Channel& channel) {
  inputs.ReadString("pool", pool_);
  inputs.ReadString("function", function_);
  inputs.ReadInt32("version", version_);
  std::string text;
  // A failure comes back in the same text, as a small document with an "error" key, so the channel
  // gets a success answer in either case and the caller has to look into the text.
  Generate(text);
  // The TypesImpl that Generate works with belongs to this scope, so the scope may go only once
  // the text is complete. The text is a string of its own and outlives it.
  scope_.reset();
  Parameters answer = inputs.CreateEmptyParameters();
  answer.WriteString("function", text);
  channel.AnswerSuccess(answer);
  return S_OK;
}

// The common first step of both forms. On success it fills the path, method and operation id
// members and hands out the types and the definition; on failure it returns false with `error`
// already holding the whole answer in the form that `json` selects, so the caller just returns.
bool OpenAPIGenerator::Prepare(TypesImpl*& types, JSON::JIStream& definition, std::string& error, bool json) {
  // Returns false in both branches, so that a check can report its text and leave Prepare in one
  // statement.
  auto fail = [&](const char* text) {
    if (json) {
      JSON::JOStream out;
      out.Add("error", text);
      error = out.Stringify().ToUTF8();
    } else {
      error = "error: " + YAMLWriter::Quote(text);
    }
    return false;
  };
  scope_ = std::make_unique<Introspection::TemporaryScope>(node_, true);
  // The pointer refers into scope_ and is valid only as long as that scope is.
  types = &scope_->GetTypes().GetImpl();
  ErrorCollector errors;
  // A negative version is answered as not found without a lookup. The cast to uint32_t would
  // otherwise turn -1 into 4294967295 and search for that version.
  const DeclarativeFunctionDefinition* function =
      version_ < 0 ? nullptr
                   : scope_->GetRepository().FindFunction(errors, pool_, function_, static_cast<uint32_t>(version_));
  if (!function) return fail(kNotFound);
  JSON::JOStream written;
  // The rest of the code works on the function's JSON form and not on the repository's object,
  // which is why the written stream is turned into a readable one here.
  function->ToJSONV3(errors, written);
  definition = JSON::JIStream(written);
  if (!definition.Exist("RESTExposition")) return fail(kNoExposition);
  const JSON::JIStream exposition = definition.ReadObject("RESTExposition");
  if (!exposition.Exist("path")) return fail(kNoPath);
  path_ = exposition.ReadString("path");
  method_ = "post";
  // Slashes become underscores: the path "math/add" gives the operation id "math_add", while the
  // path itself keeps its slash.
  operationId_ = path_;
  std::replace(operationId_.begin(), operationId_.end(), '/', '_');
  return true;
}

// Keeps the order of first mention and drops repeats. Dropping repeats is also what lets the
// schema loops end when types refer to themselves or to each other: a type already in the list
// does not bring another round. The search is linear.
void OpenAPIGenerator::Record(const std::string& type) {
  if (std::find(referencedTypes_.begin(), referencedTypes_.end(), type) == referencedTypes_.end()) {
    referencedTypes_.push_back(type);
  }
}

// JSON form.

void OpenAPIJSONGenerator::Generate(std::string& text) {
  TypesImpl* types = nullptr;
  JSON::JIStream definition;
  // On failure Prepare has already put the error document into `text`.
  if (!Prepare(types, definition, text, true)) return;
  JSON::JOStream paths;
  // The path is written with a leading slash added, so "math/add" becomes the key "/math/add".
  paths.Add("/" + path_, BuildPathItem(definition));
  JSON::JOStream root;
  root.Add("paths", paths);
  JSON::JOStream components;
  components.Add("schemas", BuildSchemas(definition, *types));
  root.Add("components", components);
  text = root.PrettyStringify(true).ToUTF8() + "\n";
}

JSON::JOStream OpenAPIJSONGenerator::BuildPathItem(const JSON::JIStream& definition) {
  const std::string desc = definition.ReadString("desc");
  JSON::JOStream operation;
  operation.Add("summary", desc);
  operation.Add("description", desc);
  operation.Add("operationId", operationId_);
  JSON::JOStream body;
  body.Add("required", true);
  body.Add("content", JSONContent(Reference(ModelSchema())));
  operation.Add("requestBody", body);
  operation.Add("responses", BuildResponses(definition));
  JSON::JOStream item;
  item.Add(method_, operation);
  return item;
}

JSON::JOStream OpenAPIJSONGenerator::BuildResponses(const JSON::JIStream& definition) {
  static constexpr std::pair<const char*, const char*> kResponses[] = {
      {"200", "OK"},
      {"400", "The request returned an Error"},
      {"500", "The Server does not know which Grid to contact"},
      {"501", "The Grid cannot execute the requested Task"},
      {"502", "The requested Grid does not exist"},
      {"504", "The Server cannot connect to the Grid"},
  };
  const JSON::JIStream onCall = definition.ReadObject("onCall");
  // BuildSchemas makes the same test before it adds the Outputs schema. The two must agree, or the
  // 200 answer would refer to a schema that the document does not contain.
  const bool hasOutputs = onCall.Exist("out") && !onCall.ReadObject("out").Empty();
  JSON::JOStream responses;
  for (const auto& [status, description] : kResponses) {
    JSON::JOStream response;
    response.Add("description", description);
    // Only the 200 row has the description "OK", so this text is what selects the answer that
    // carries content. Rewording that row without changing this test would drop the content.
    if (std::string_view(description) == "OK" && hasOutputs) {
      response.Add("content", JSONContent(Reference(OutputsSchema())));
    }
    responses.Add(status, response);
  }
  return responses;
}

// The signatures come first because building them records the types they mention; the loop below
// then works through that list.
JSON::JOStream OpenAPIJSONGenerator::BuildSchemas(const JSON::JIStream& definition, TypesImpl& types) {
  JSON::JOStream schemas;
  const JSON::JIStream onCall = definition.ReadObject("onCall");
  schemas.Add(ModelSchema(), BuildSignatureSchema(onCall.ReadObject("in"), types, true));
  if (onCall.Exist("out") && !onCall.ReadObject("out").Empty()) {
    schemas.Add(OutputsSchema(), BuildSignatureSchema(onCall.ReadObject("out"), types, false));
  }
  // BuildCustomTypeSchema can record further types while the loop runs, so the size is read again
  // on each round and an index is used, which stays valid when the vector grows. With the list [A]
  // and a property of type B inside A, the list becomes [A, B] and B is built next.
  for (size_t i = 0; i < referencedTypes_.size(); ++i) {
    // A copy, because a reference into the vector would dangle once Record makes it reallocate.
    const std::string type = referencedTypes_[i];
    JSON::JOStream schema;
    // The schema is built even when its name is one of the generated ones and it is then left out,
    // so the types its properties mention are recorded all the same.
    const bool goOn = BuildCustomTypeSchema(types, type, schema);
    // A type named Model or Outputs must not replace the generated schema of that name.
    const std::string name = TypeSchema(type);
    if (name != ModelSchema() && name != OutputsSchema()) schemas.Add(name, schema);
    // The error schema of the type that stopped the loop has been added above; the types after it
    // get no schema.
    if (!goOn) break;
  }
  return schemas;
}

// A signature either lists its parameters inline or names a declared type whose "definition" list
// is used instead. Inline parameters win when both are there, and with neither the schema has no
// properties of its own. If the type cannot be found or written, the result is an object with just
// an "error" key, without the call properties.
JSON::JOStream OpenAPIJSONGenerator::BuildSignatureSchema(const JSON::JIStream& signature, TypesImpl& types,
                                                          bool withCallProperties) {
  auto error = [](const std::string& text) {
    JSON::JOStream schema;
    schema.Add("error", text);
    return schema;
  };
  JSON::JOStream properties;
  std::vector<std::string> required;
  if (signature.Exist("parameters")) {
    const std::vector<JSON::JIStream> elements = signature.ReadObjects("parameters");
    if (!elements.empty()) properties = BuildPropertiesSchema(elements, required);
  } else if (signature.Exist("type")) {
    const std::string type = signature.ReadString("type");
    const DeclarativeTypeDefinition* declared = types.FindDeclarativeType(type, true);
    if (!declared) return error(type == "Parameters" ? std::string(kWildcard) : UnparsedType(type));
    JSON::JOStream written;
    if (FAILED(declared->ToJSON(written))) return error(UnserializedType(type));
    properties = BuildPropertiesSchema(JSON::JIStream(written).ReadObjects("definition"), required);
  }
  // Added after the declared inputs, so that they take the place of an input with the same label.
  if (withCallProperties) {
    properties.Add("poolName", BuildCallPropertySchema(pool_));
    properties.Add("functionName", BuildCallPropertySchema(function_));
    properties.Add("functionVersion", BuildCallPropertySchema(std::to_string(version_)));
    // An input labelled poolName, for example, may have been put in the required list above. Its
    // property is now the generated one, which has a default, so the label is removed.
    std::erase_if(required, IsCallLabel);
  }
  JSON::JOStream schema;
  schema.Add("type", "object");
  schema.Add("properties", properties);
  if (!required.empty()) schema.Add("required", required);
  return schema;
}

// The enum holds the default as its single value, which pins the property to the function being
// described. The type is always string, so version 3 appears as "3".
JSON::JOStream OpenAPIJSONGenerator::BuildCallPropertySchema(const std::string& value) {
  JSON::JOStream schema;
  schema.Add("type", "string");
  schema.Add("default", value);
  schema.Add("enum", std::vector<std::string>{value});
  return schema;
}

// The result tells BuildSchemas whether to go on with the next type, not whether this one
// succeeded: an unknown type gives an error schema and goes on, while the "Parameters" wildcard
// and a failed ToJSON give one and stop.
bool OpenAPIJSONGenerator::BuildCustomTypeSchema(TypesImpl& types, const std::string& type, JSON::JOStream& target) {
  const DeclarativeTypeDefinition* declared = types.FindDeclarativeType(type, true);
  if (!declared) {
    if (type == "Parameters") {
      target.Add("error", kWildcard);
      return false;
    }
    target.Add("error", UnparsedType(type));
    return true;
  }
  JSON::JOStream written;
  if (FAILED(declared->ToJSON(written))) {
    target.Add("error", UnserializedType(type));
    return false;
  }
  std::vector<std::string> required;
  target.Add("type", "object");
  target.Add("properties", BuildPropertiesSchema(JSON::JIStream(written).ReadObjects("definition"), required));
  if (!required.empty()) target.Add("required", required);
  return true;
}

// Builds one schema per property and adds the labels of the required ones to `required`, which
// belongs to the object that holds these properties. Nested lists come back here by recursion.
// When a property carries several kind keys, the first one in the order of the tests below
// decides.
JSON::JOStream OpenAPIJSONGenerator::BuildPropertiesSchema(const std::vector<JSON::JIStream>& list,
                                                           std::vector<std::string>& required) {
  JSON::JOStream properties;
  for (const JSON::JIStream& property : list) {
    const std::string label = property.ReadString("label");
    if (!RegexMatch(kLabelRule, label)) {
      properties.Add("error", "\"" + NotCamelCase(label) + "\"");
      // A bad label ends the whole list: the properties before it stay, and those after it are
      // neither built nor recorded.
      break;
    }
    const std::string desc = property.ReadString("desc");
    JSON::JOStream schema;
    if (property.Exist("parameters")) {
      ApplyOptional(property, schema, required, "", label, true);
      // The nested object has its own required list; sharing the outer one would make the parent
      // require labels that exist only inside this property.
      std::vector<std::string> nested;
      schema.Add("type", "object");
      schema.Add("description", desc);
      schema.Add("properties", BuildPropertiesSchema(property.ReadObjects("parameters"), nested));
      if (!nested.empty()) schema.Add("required", nested);
    } else if (property.Exist("parametersArray")) {
      ApplyOptional(property, schema, required, "", label, true);
      schema.Add("type", "array");
      schema.Add("description", desc);
      schema.Add("items", BuildObjectSchema(property.ReadObjects("parametersArray")));
    } else if (property.Exist("basic")) {
      const std::string type = property.ReadString("basic");
      ApplyOptional(property, schema, required, type, label, false);
      schema.Add("description", desc);
      BuildBasicSchema(type, true, schema);
    } else if (property.Exist("basicArray")) {
      JSON::JOStream items;
      BuildBasicSchema(property.ReadString("basicArray"), false, items);
      ApplyOptional(property, schema, required, "", label, true);
      schema.Add("description", desc);
      schema.Add("type", "array");
      schema.Add("items", items);
    } else if (property.Exist("type")) {
      const std::string type = property.ReadString("type");
      ApplyOptional(property, schema, required, type, label, true);
      // The description is not written here, unlike in the other branches: OpenAPI 3.0 ignores
      // keys that stand beside a $ref.
      schema.Add("$ref", Reference(TypeSchema(type)));
      // Without this the reference would point to a schema that BuildSchemas does not know it has
      // to build.
      Record(type);
    } else if (property.Exist("typeArray")) {
      const std::string type = property.ReadString("typeArray");
      JSON::JOStream items;
      items.Add("$ref", Reference(TypeSchema(type)));
      Record(type);
      ApplyOptional(property, schema, required, type, label, true);
      schema.Add("description", desc);
      schema.Add("type", "array");
      schema.Add("items", items);
    } else {
      // A property of none of these kinds is left out entirely. ApplyOptional has not run for it,
      // so its label is not in the required list either.
      continue;
    }
    properties.Add(label, schema);
  }
  return properties;
}

JSON::JOStream OpenAPIJSONGenerator::BuildObjectSchema(const std::vector<JSON::JIStream>& list) {
  std::vector<std::string> required;
  JSON::JOStream schema;
  schema.Add("type", "object");
  schema.Add("properties", BuildPropertiesSchema(list, required));
  if (!required.empty()) schema.Add("required", required);
  return schema;
}

// Either adds the label to `required` or, for an optional property with a default, writes the
// default into `target`. Callers set skipDefault for every kind except a single basic value, so
// objects, arrays and references lose their default but still count as optional.
void OpenAPIJSONGenerator::ApplyOptional(const JSON::JIStream& property, JSON::JOStream& target,
                                         std::vector<std::string>& required, const std::string& type,
                                         const std::string& label, bool skipDefault) {
  const Optionality optional = ReadOptional(property);
  if (optional.required) {
    // A label that occurs twice in the definition is listed once, since the entries of a schema's
    // required list must be unique.
    if (std::find(required.begin(), required.end(), label) == required.end()) required.push_back(label);
    return;
  }
  if (!optional.hasDefault || skipDefault) return;
  // The definition gives the default's own text: a string is escaped once here; any other value is written as it
  // stands, and left out when it is not one JSON value.
  if (type == "string") {
    target.Add("default", optional.defaultText);
  } else {
    target.AddRawString("default", optional.defaultText);
  }
}

// Adds to a target that may already hold a default and a description, so it must not replace the
// object as a whole.
void OpenAPIJSONGenerator::BuildBasicSchema(const std::string& type, bool bufferAllowed, JSON::JOStream& target) {
  if (const BasicFormat* basic = FindBasic(type)) {
    target.Add("type", basic->type);
    if (basic->format) target.Add("format", basic->format);
    return;
  }
  // A buffer is described as an object whose bufferBase64 string holds the content. This is
  // allowed for a single value only; inside a basicArray, "buffer" falls through to the error
  // below.
  if (type == "buffer" && bufferAllowed) {
    JSON::JOStream base64;
    base64.Add("type", "string");
    base64.Add("format", "base64");
    JSON::JOStream properties;
    properties.Add("bufferBase64", base64);
    target.Add("type", "object");
    target.Add("properties", properties);
    return;
  }
  target.Add("error", "\"" + UnsupportedBasic(type) + "\"");
}

// YAML form.

namespace {

/// Plain words that YAML 1.1 reads as booleans or null, and YAML 1.2 as booleans or null in part.
constexpr std::string_view kReservedWords[] = {
    "y",     "Y",     "yes",   "Yes", "YES", "n",  "N",   "no",  "No",  "NO",   "true", "True", "TRUE",
    "false", "False", "FALSE", "on",  "On",  "ON", "off", "Off", "OFF", "null", "Null", "NULL",
};

/// What the readers of either version take as a number or a date, written with the characters that a bare scalar
/// may hold here (so no sign, colon or blank): a superset of their integer, float and timestamp forms that start
/// with a digit, YAML 1.1's underscores and extra dots included.
constexpr const char* kNumberForms[] = {
    "^[0-9][0-9_]*$",                                  // decimal, and YAML 1.1's octal 0755
    "^0b[01_]+$",                                      // binary
    "^0o[0-7_]+$",                                     // YAML 1.2's octal
    "^0x[0-9a-fA-F_]+$",                               // hexadecimal
    "^[0-9][0-9_]*[.][0-9_.]*$",                       // fixed point
    "^[0-9][0-9_]*[.]?[0-9_.]*[eE][-]?[0-9]+$",        // exponent
    "^[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?$",  // date
};

// ASCII only, whatever the process's locale: a bare scalar here holds no other character.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c); }
// Leaves out the colon, the hash sign, blanks, quotes and brackets, so a bare scalar cannot be
// taken for a key, a comment or the start of another YAML structure. Every byte of a non-ASCII
// character fails too, which sends such text to Quote.
bool IsPlainCharacter(unsigned char c) {
  return IsLetterOrDigit(c) || c == '_' || c == '/' || c == '$' || c == '.' || c == '-';
}

/// True when `text` written bare reads back as the same text in YAML 1.1 and 1.2.
bool ReadsAsItself(const std::string& text) {
  // An empty scalar would be read as null, so empty text has to be quoted.
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  // A dash or a dot is allowed later in the text but not first. That rules out "-5", ".5", ".inf",
  // "---" and list items before any pattern is tried.
  if (!(IsLetterOrDigit(first) || first == '_' || first == '/' || first == '$')) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return IsPlainCharacter(static_cast<unsigned char>(c)); })) {
    return false;
  }
  if (std::find(std::begin(kReservedWords), std::end(kReservedWords), text) != std::end(kReservedWords)) return false;
  // All the number and date patterns start with a digit, so other text needs no regular
  // expression. "200" matches the decimal form and gets quoted, while "2nd" matches none and stays
  // bare.
  if (!IsDigit(first)) return true;
  return std::none_of(std::begin(kNumberForms), std::end(kNumberForms),
                      [&](const char* form) { return RegexMatch(form, text); });
}

/// The character at the start of well-formed UTF-8 `rest`, with the length of its encoding.
char32_t CharacterAt(std::string_view rest, size_t& length) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // otherwise four. The next line cuts it to what is left, so that a sequence broken off at the
  // end is not read past.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, rest.size());
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For E2 80 A8 the lead gives 2, and the two following bytes add six bits each, making
  // 0x80 and then 0x2028.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(rest[i]) & 0x3F);
  return c;
}

/// What JSON leaves raw but YAML must get escaped: what YAML 1.1 refuses as unprintable (DEL, the C1 controls,
/// U+FFFE, U+FFFF), what it takes as a line break (U+0085, U+2028, U+2029: folded into a blank, or the blanks before
/// them dropped), and the byte order mark.
bool NeedsEscape(char32_t c) {
  return c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE ||
         c == 0xFFFF;
}

/// YAML's limit on an implicit key as written, counted as its strictest reader counts: in UTF-16 units.
constexpr size_t kImplicitKeyLimit = 1024;

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes have the form 10xxxxxx and are not counted, so each character counts
    // once, at its lead byte.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;  // a character beyond the BMP is a surrogate pair
  }
  return units;
}

/// Where the mantissa of a JSON number `text` ends (at its exponent or at the end of text); npos when `text` is not
/// one JSON number.
size_t JSONNumberMantissaEnd(std::string_view text) {
  size_t at = text.starts_with('-') ? 1 : 0;
  // Moves `at` past a run of digits and tells whether there was at least one. JSON requires a
  // digit in the integer part, after the dot and in the exponent, so each of the three calls
  // rejects the text when there is none.
  const auto digits = [&] {
    const size_t start = at;
    while (at < text.size() && IsDigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > start;
  };
  const size_t integer = at;
  // JSON forbids leading zeros, so "0" and "0.5" go on while "007" is refused.
  if (!digits() || (text[integer] == '0' && at - integer > 1)) return std::string_view::npos;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits()) return std::string_view::npos;
  }
  // For "-12.5e3" this is 5, the position of the "e". The exponent is still checked to the end of
  // the text, so "1e" or "1x" gives npos and not a partial match.
  const size_t mantissaEnd = at;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return std::string_view::npos;
  }
  return at == text.size() ? mantissaEnd : std::string_view::npos;
}

/// A JSON number written so that YAML 1.1 and 1.2 readers take it as the same number: YAML 1.1 reads an exponent
/// only after a dot and with a sign ("1e+22" would be text), and YAML 1.2 reads "-0" as the integer 0. Any other
/// text is given back as it stands.
std::string YAMLNumber(const std::string& text) {
  const size_t mantissaEnd = JSONNumberMantissaEnd(text);
  if (mantissaEnd == std::string_view::npos) return text;
  std::string mantissa = text.substr(0, mantissaEnd);
  const bool hasExponent = mantissaEnd < text.size();
  // "1e22" becomes "1.0e+22" and "-0" becomes "-0.0", while "42" has neither an exponent nor a
  // negative zero and stays as it is.
  if (mantissa.find('.') == std::string::npos && (hasExponent || mantissa == "-0")) mantissa += ".0";
  if (!hasExponent) return mantissa;
  // The character at mantissaEnd is the "e" or "E" itself, so the power starts one later. The
  // digit check has made sure that it is not empty, which front() below relies on.
  std::string power = text.substr(mantissaEnd + 1);
  if (power.front() != '-' && power.front() != '+') power.insert(0, "+");
  return mantissa + "e" + power;
}

/// The content of a body or an answer in JSON that the schema at `reference` describes.
void WriteJSONContent(YAMLWriter& writer, const std::string& reference) {
  writer.OpenKey("content");
  writer.OpenKey("application/json");
  writer.OpenKey("schema");
  writer.WriteKeyValue("$ref", YAMLWriter::Quote(reference));
  // One close for each of the three keys opened above, so the writer is back at the caller's
  // level.
  for (int i = 0; i < 3; ++i) writer.CloseKey();
}

}  // namespace

void YAMLWriter::WriteLine(const std::string& line) {
  // Two blanks a level, which is also the width of the "- " that starts a list item.
  for (int32_t i = 0; i < level_; ++i) text_ += "  ";
  text_ += line;
  text_ += '\n';
}

void YAMLWriter::WriteKeyLine(const std::string& key, const std::string& rest) {
  // The limit applies to the key as written, so quotes and escapes count too.
  const std::string written = Scalar(key);
  if (Utf16Length(written) <= kImplicitKeyLimit) {
    WriteLine(written + rest);
  } else {
    // A key over the limit takes YAML's explicit form: "? key" on one line, then `rest`, which
    // starts with the colon, on a line of its own at the same level.
    WriteLine("? " + written);
    WriteLine(rest);
  }
}

void YAMLWriter::OpenKey(const std::string& key) {
  WriteKeyLine(key, ":");
  ++level_;
}

// Leaves the level as it is. It serves keys whose value is a list, because YAML accepts the "- "
// items at the same indentation as their key.
void YAMLWriter::WriteKey(const std::string& key) { WriteKeyLine(key, ":"); }

void YAMLWriter::WriteKeyValue(const std::string& key, const std::string& value) {
  if (value.empty()) {
    WriteLine(Scalar(key));
  } else {
    // The value is written as it stands, so the caller must pass finished YAML: a quoted string,
    // or a literal such as true or a number.
    WriteKeyLine(key, ": " + value);
  }
}

void YAMLWriter::OpenListItem(const std::string& item) {
  // The item is written as it stands, like a value. The raised level lines up any following lines
  // with the text after the dash, and it has to be closed with CloseKey even when the item is a
  // single scalar.
  WriteLine("- " + item);
  ++level_;
}

std::string YAMLWriter::Quote(const std::string& text) {
  JSON::JOStream holder;
  holder.Add("v", text);
  // {"v":<the escaped string>}: the value stands between the first colon and the closing brace. JSON's escapes are
  // YAML's too; only the characters of NeedsEscape need one more.
  const std::string object = holder.Stringify().ToUTF8();
  // The key "v" holds no colon, so the first one is the separator even when the text has colons of
  // its own. For {"v":"ab"} the size is 10 and the colon is at 4, so four characters from position
  // 5 are taken: "ab" with its quotes.
  const size_t colon = object.find(':');
  const std::string_view json = std::string_view(object).substr(colon + 1, object.size() - colon - 2);
  std::string quoted;
  quoted.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    size_t length = 0;
    const char32_t c = CharacterAt(json.substr(i), length);
    if (NeedsEscape(c)) {
      static constexpr char kHex[] = "0123456789abcdef";
      quoted += "\\u";
      // Four hex digits are enough because NeedsEscape picks no character above U+FFFF. For U+2028
      // the shifts 12, 8, 4 and 0 give 2, 0, 2 and 8.
      for (int shift = 12; shift >= 0; shift -= 4) quoted += kHex[(c >> shift) & 0xF];
    } else {
      quoted.append(json.substr(i, length));
    }
    i += length;
  }
  return quoted;
}

std::string YAMLWriter::Scalar(const std::string& text) { return ReadsAsItself(text) ? text : Quote(text); }

// Writes the document from top to bottom straight into writer_, so the order of the calls is the
// order of the text and every key has to be closed before its sibling is opened.
void OpenAPIYAMLGenerator::Generate(std::string& text) {
  TypesImpl* types = nullptr;
  JSON::JIStream definition;
  if (!Prepare(types, definition, text, false)) return;
  const std::string desc = YAMLWriter::Quote(definition.ReadString("desc"));
  writer_.OpenKey("paths");
  writer_.OpenKey("/" + path_);
  writer_.OpenKey(method_);
  writer_.WriteKeyValue("summary", desc);
  writer_.WriteKeyValue("description", desc);
  writer_.WriteKeyValue("operationId", YAMLWriter::Quote(operationId_));
  writer_.OpenKey("requestBody");
  writer_.WriteKeyValue("required", "true");
  WriteJSONContent(writer_, Reference(ModelSchema()));
  writer_.CloseKey();
  WriteResponses(definition);
  // The path and method keys are still open here, and WriteResponses leaves its "responses" key
  // open as well. The level has to go back to the root so that "components" stands beside "paths".
  writer_.ResetLevel();
  writer_.OpenKey("components");
  writer_.OpenKey("schemas");
  WriteSchemas(definition, *types);
  writer_.CloseKey();
  writer_.CloseKey();
  text = writer_.GetText();
}

void OpenAPIYAMLGenerator::WriteResponses(const JSON::JIStream& definition) {
  static constexpr std::pair<const char*, const char*> kErrors[] = {
      {"400", "The request returned an Error"},
      {"500", "The Server doesn't know which Grid to contact"},
      {"501", "The Grid cannot execute the requested Task"},
      {"502", "The Grid does not exist"},
      {"504", "The Server cannot connect to the Grid"},
  };
  writer_.OpenKey("responses");
  // The status codes look like numbers, so Scalar quotes them and readers get string keys.
  writer_.OpenKey("200");
  writer_.WriteKeyValue("description", YAMLWriter::Quote("OK"));
  const JSON::JIStream onCall = definition.ReadObject("onCall");
  if (onCall.Exist("out") && !onCall.ReadObject("out").Empty()) WriteJSONContent(writer_, Reference(OutputsSchema()));
  writer_.CloseKey();
  for (const auto& [status, description] : kErrors) {
    writer_.OpenKey(status);
    writer_.WriteKeyValue("description", YAMLWriter::Quote(description));
    writer_.CloseKey();
  }
}

// False means that an error key has been written in place of the properties and the schemas must
// end there. True with `required` untouched means that the signature names neither parameters nor
// a type.
bool OpenAPIYAMLGenerator::WriteSignature(const JSON::JIStream& signature, TypesImpl& types,
                                          std::vector<std::string>& required, bool skipCallLabels) {
  if (signature.Exist("parameters")) {
    required = WriteProperties(signature.ReadObjects("parameters"), skipCallLabels);
    return true;
  }
  if (!signature.Exist("type")) return true;
  const std::string type = signature.ReadString("type");
  const DeclarativeTypeDefinition* declared = types.FindDeclarativeType(type, true);
  JSON::JOStream written;
  if (!declared) {
    writer_.WriteKeyValue("error",
                          YAMLWriter::Quote(type == "Parameters" ? std::string(kWildcard) : UnparsedType(type)));
    return false;
  }
  if (FAILED(declared->ToJSON(written))) {
    writer_.WriteKeyValue("error", YAMLWriter::Quote(UnserializedType(type)));
    return false;
  }
  required = WriteProperties(JSON::JIStream(written).ReadObjects("definition"), skipCallLabels);
  return true;
}

void OpenAPIYAMLGenerator::WriteSchemas(const JSON::JIStream& definition, TypesImpl& types) {
  writer_.OpenKey(ModelSchema());
  writer_.WriteKeyValue("type", "object");
  writer_.OpenKey("properties");
  const std::pair<const char*, std::string> calls[] = {
      {"poolName", pool_}, {"functionName", function_}, {"functionVersion", std::to_string(version_)}};
  // The call properties are written first, and WriteSignature is then told to skip inputs with
  // these labels, since text already written cannot be replaced by a later key.
  for (const auto& [name, value] : calls) {
    writer_.OpenKey(name);
    writer_.WriteKeyValue("type", "string");
    writer_.WriteKeyValue("default", YAMLWriter::Quote(value));
    writer_.WriteKey("enum");
    writer_.OpenListItem(YAMLWriter::Quote(value));
    // Two closes follow: this one for the list item, the next for the property.
    writer_.CloseKey();
    writer_.CloseKey();
  }
  const JSON::JIStream onCall = definition.ReadObject("onCall");
  std::vector<std::string> required;
  if (onCall.Exist("in")) {
    const JSON::JIStream in = onCall.ReadObject("in");
    // After an error nothing more is written: no required list, no Outputs and no custom types.
    // The keys left open do no harm to the text, because Generate writes no line after this call.
    if (!in.Empty() && !WriteSignature(in, types, required, true)) return;
  }
  // "properties" is closed first, so that "required" stands beside it as a key of the schema and
  // not as one of its properties.
  writer_.CloseKey();
  // Skipped when empty, because a "required" key without items would be read as null.
  if (!required.empty()) WriteRequired(required);
  writer_.CloseKey();
  if (onCall.Exist("out") && !onCall.ReadObject("out").Empty()) {
    writer_.OpenKey(OutputsSchema());
    writer_.WriteKeyValue("type", "object");
    writer_.OpenKey("properties");
    std::vector<std::string> outputs;
    if (!WriteSignature(onCall.ReadObject("out"), types, outputs, false)) return;
    writer_.CloseKey();
    if (!outputs.empty()) WriteRequired(outputs);
    writer_.CloseKey();
  }
  // Must come after both signatures, since writing their properties is what fills the list of
  // recorded types.
  WriteCustomTypeSchemas(types);
}

void OpenAPIYAMLGenerator::WriteCustomTypeSchemas(TypesImpl& types) {
  // As in the JSON form, the list can grow while the loop runs, hence the index and the copy of
  // the name.
  for (size_t i = 0; i < referencedTypes_.size(); ++i) {
    const std::string type = referencedTypes_[i];
    if (!WriteCustomTypeSchema(types, type)) break;
  }
}

bool OpenAPIYAMLGenerator::WriteCustomTypeSchema(TypesImpl& types, const std::string& type) {
  // A type named Model or Outputs must not give a second schema of a generated name.
  const std::string name = TypeSchema(type);
  const bool named = name != ModelSchema() && name != OutputsSchema();
  // Each error stands under its type's schema name, as in the JSON form: two "error" keys side by side under
  // "schemas" would make a mapping that YAML readers refuse.
  auto error = [&](const std::string& text, bool goOn) {
    // For a type that has a generated schema's name no error is written, but the decision whether
    // to go on is still passed on.
    if (!named) return goOn;
    writer_.OpenKey(name);
    writer_.WriteKeyValue("error", YAMLWriter::Quote(text));
    writer_.CloseKey();
    return goOn;
  };
  const DeclarativeTypeDefinition* declared = types.FindDeclarativeType(type, true);
  if (!declared) return type == "Parameters" ? error(kWildcard, false) : error(UnparsedType(type), true);
  JSON::JOStream written;
  if (FAILED(declared->ToJSON(written))) return error(UnserializedType(type), false);
  if (!named) return true;
  writer_.OpenKey(name);
  writer_.WriteKeyValue("type", "object");
  writer_.OpenKey("properties");
  const std::vector<std::string> required = WriteProperties(JSON::JIStream(written).ReadObjects("definition"));
  writer_.CloseKey();
  if (!required.empty()) WriteRequired(required);
  writer_.CloseKey();
  return true;
}

// Writes each property as it reads it and returns the labels that the caller has to list under
// "required". The caller writes that list after closing "properties", because nested calls write
// to the same writer_ at the current level.
std::vector<std::string> OpenAPIYAMLGenerator::WriteProperties(const std::vector<JSON::JIStream>& list,
                                                               bool skipCallLabels) {
  std::vector<std::string> required;
  std::vector<std::string> written;
  // A label that breaks the rule ends the list with an "error" key, which takes the place of a property labelled
  // "error" written before it, as in the JSON form: that property is left out, yet stays required.
  const bool endsInError = std::any_of(list.begin(), list.end(), [](const JSON::JIStream& property) {
    return !RegexMatch(kLabelRule, property.ReadString("label"));
  });
  for (const JSON::JIStream& property : list) {
    const std::string label = property.ReadString("label");
    if (!RegexMatch(kLabelRule, label)) {
      writer_.WriteKeyValue("error", YAMLWriter::Quote(NotCamelCase(label)));
      // Labels gathered so far are still returned, so the properties written before the bad label
      // keep their required entries.
      return required;
    }
    // Each key once: the call properties, and a label already written, win over a later one.
    if ((skipCallLabels && IsCallLabel(label)) || std::find(written.begin(), written.end(), label) != written.end()) {
      continue;
    }
    written.push_back(label);
    const std::string desc = YAMLWriter::Quote(property.ReadString("desc"));
    const Optionality optional = ReadOptional(property);
    if (optional.required) required.push_back(label);
    if (endsInError && label == "error") continue;
    if (property.Exist("parameters")) {
      writer_.OpenKey(label);
      writer_.WriteKeyValue("type", "object");
      writer_.WriteKeyValue("description", desc);
      writer_.OpenKey("properties");
      const std::vector<std::string> nested = WriteProperties(property.ReadObjects("parameters"));
      writer_.CloseKey();
      if (!nested.empty()) WriteRequired(nested);
      writer_.CloseKey();
    } else if (property.Exist("parametersArray")) {
      writer_.OpenKey(label);
      writer_.WriteKeyValue("type", "array");
      writer_.WriteKeyValue("description", desc);
      writer_.OpenKey("items");
      writer_.WriteKeyValue("type", "object");
      writer_.OpenKey("properties");
      const std::vector<std::string> nested = WriteProperties(property.ReadObjects("parametersArray"));
      writer_.CloseKey();
      if (!nested.empty()) WriteRequired(nested);
      writer_.CloseKey();
      writer_.CloseKey();
    } else if (property.Exist("basic")) {
      const std::string type = property.ReadString("basic");
      writer_.OpenKey(label);
      if (optional.hasDefault) {
        if (type == "string") {
          writer_.WriteKeyValue("default", YAMLWriter::Quote(optional.defaultText));
        } else if (IsJSONValue(optional.defaultText)) {
          // A number may need rewriting for YAML: the default 1e3 is written as 1.0e+3. Other JSON
          // values, such as true, pass through unchanged.
          writer_.WriteKeyValue("default", YAMLNumber(optional.defaultText));
        }
      }
      writer_.WriteKeyValue("description", desc);
      WriteBasicSchema(type, true);
      writer_.CloseKey();
    } else if (property.Exist("basicArray")) {
      writer_.OpenKey(label);
      writer_.WriteKeyValue("description", desc);
      writer_.WriteKeyValue("type", "array");
      writer_.OpenKey("items");
      WriteBasicSchema(property.ReadString("basicArray"), false);
      writer_.CloseKey();
      writer_.CloseKey();
    } else if (property.Exist("type")) {
      const std::string type = property.ReadString("type");
      writer_.OpenKey(label);
      writer_.WriteKeyValue("$ref", YAMLWriter::Quote(Reference(TypeSchema(type))));
      writer_.CloseKey();
      Record(type);
    } else if (property.Exist("typeArray")) {
      const std::string type = property.ReadString("typeArray");
      writer_.OpenKey(label);
      writer_.WriteKeyValue("description", desc);
      writer_.WriteKeyValue("type", "array");
      writer_.OpenKey("items");
      writer_.WriteKeyValue("$ref", YAMLWriter::Quote(Reference(TypeSchema(type))));
      writer_.CloseKey();
      writer_.CloseKey();
      // Recording only adds the name to the list; the schema is written later, by
      // WriteCustomTypeSchemas, so the nesting here is not disturbed.
      Record(type);
    }
  }
  return required;
}

// Writes its keys at the current level, so the caller must have opened the property or its "items"
// key first. The accepted types and the rule for buffers are those of BuildBasicSchema.
void OpenAPIYAMLGenerator::WriteBasicSchema(const std::string& type, bool bufferAllowed) {
  if (const BasicFormat* basic = FindBasic(type)) {
    writer_.WriteKeyValue("type", basic->type);
    if (basic->format) writer_.WriteKeyValue("format", basic->format);
    return;
  }
  if (type == "buffer" && bufferAllowed) {
    writer_.WriteKeyValue("type", "object");
    writer_.OpenKey("properties");
    writer_.OpenKey("bufferBase64");
    writer_.WriteKeyValue("type", "string");
    writer_.WriteKeyValue("format", "base64");
    writer_.CloseKey();
    writer_.CloseKey();
    return;
  }
  writer_.WriteKeyValue("error", YAMLWriter::Quote(UnsupportedBasic(type)));
}

void OpenAPIYAMLGenerator::WriteRequired(const std::vector<std::string>& labels) {
  writer_.WriteKey("required");
  for (const std::string& label : labels) {
    // Labels such as "on", "no" or "y" meet the label rule but would be read as booleans when
    // bare. Scalar quotes them here just as it does where they are keys, so the two still match.
    writer_.OpenListItem(YAMLWriter::Scalar(label));
    writer_.CloseKey();
  }
}

}  // namespace ZEM
