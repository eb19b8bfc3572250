#include "record/JavaScriptRecorder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "HX/Files.h"
#include "ZEM/ParametersIterator.h"

namespace ZEM {

namespace {

constexpr const char* kTail = "  functionToCallArray_[fctIndex_++]();\n});\n";
constexpr uint8_t kProtocol = 2;
constexpr uint8_t kFunctionCall = 9;
constexpr uint8_t kCommandStep = 0;

std::string Spaces(uint32_t count) { return std::string(count, ' '); }

std::string Quoted(const std::string& text) { return "'" + ScriptLiteral(text) + "'"; }

/// "int32" -> "writeInt32", "string[]" -> "writeStringArray".
std::string WriteMethod(std::string type) {
  if (const size_t array = type.find("[]"); array != std::string::npos) type.replace(array, 2, "Array");
  if (!type.empty()) type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
  return "write" + type;
}

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

/// Turns one set into the statements that build it again.
class StatementWriter {
 public:
  StatementWriter(const Parameters& set, uint32_t base) : set_(set), base_(base) {}

  /// The declaration of `name` and its statements, `level` steps further in.
  std::string Block(const std::string& name, uint32_t level) {
    const uint32_t saved = base_;
    base_ += 2 * level;
    counter_ = 0;
    std::string out = "\n" + Spaces(base_ + 2) + "var " + name + " = new ZEM.Parameters();\n";
    Statements(out, set_, name, 0);
    base_ = saved;
    return out;
  }

 private:
  std::string Line(uint32_t depth, const std::string& text) const { return Spaces(base_ + 2 + depth) + text + "\n"; }

  void Statements(std::string& out, const Parameters& set, const std::string& v, uint32_t d) {
    for (const ParametersIterator& property : set) {
      const std::string& key = property.GetNameAsString();
      const std::string k = Quoted(key);
      std::string type = property.GetTypeAsString();
      if (property.IsObjectArray()) {
        if (type.size() >= 2 && type.compare(type.size() - 2, 2, "[]") == 0) type.resize(type.size() - 2);
        std::vector<Parameters> elements;
        if (FAILED(set.ReadParametersArray(key.c_str(), VELUnicodeString(type), elements))) continue;
        const std::string a = v + "_subArray_" + std::to_string(counter_++);
        out += Line(d + 2, "//ParametersArray Creation of " + a);
        out += Line(d + 2, "var " + a + " = [];");
        for (const Parameters& element : elements) {
          const std::string e = v + "_sub_" + std::to_string(counter_++);
          out += Line(d + 2, "var " + e + " = new ZEM.Parameters();");
          Statements(out, element, e, d + 2);
          out += Line(d + 2, a + ".push(" + e + ");");
        }
        out += Line(d, v + ".writeParametersArray(" + k + ", " + Quoted(type) + ", " + a + ");");
        out += Line(d + 2, "//ParametersArray End of " + a);
      } else if (property.IsObject()) {
        Parameters nested(set);
        if (FAILED(set.ReadParameters(key.c_str(), nested))) continue;
        const std::string s = v + "_sub_" + std::to_string(counter_++);
        out += Spaces(base_ + 4 + d) + "var " + s + " = new ZEM.Parameters();\n";
        Statements(out, nested, s, d + 2);
        out += Line(d, v + ".writeParameters(" + k + ", " + Quoted(type) + ", " + s + ");");
      } else if (type == "buffer") {
        HX::Binary buffer;
        set.ReadBuffer(key.c_str(), buffer);
        std::string bytes;
        for (size_t i = 0; i < buffer.GetSize(); ++i) bytes += (i ? "," : "") + std::to_string(buffer.GetData()[i]);
        out += Line(d, v + ".writeBuffer(" + k + ", new Uint8Array([" + bytes + "]));");
      } else if (type == "buffer[]") {
        out += Line(d, "// THERE IS A BUFFER ARRAY HERE, NOT SUPPORTED YET");
      } else if (type == "json") {
        out += Line(d, "// THERE IS A JSON VALUE HERE, NOT SUPPORTED YET");
      } else {
        out += Line(d, v + "." + WriteMethod(type) + "(" + k + ", " + ValueText(set, key, type, property) + ");");
      }
    }
    const std::string objectType = set.GetObjectType().ToUTF8();
    if (!objectType.empty() && objectType != "Parameters") {
      out += Line(d, v + ".declareAsObject(" + Quoted(objectType) + ");");
    }
  }

  /// Every text is written as an escaped literal; numbers in a form the script reads, non-finite ones included.
  static std::string ValueText(const Parameters& set, const std::string& key, const std::string& type,
                               const ParametersIterator& property) {
    if (type == "string") {
      std::string text;
      set.ReadString(key.c_str(), text);
      return Quoted(text);
    }
    if (type == "string[]") {
      std::vector<std::string> texts;
      set.ReadStringArray(key.c_str(), texts);
      std::string out = "[";
      for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + Quoted(texts[i]);
      return out + "]";
    }
    if (type == "double" || type == "float") {
      double value = 0;
      set.ReadDouble(key.c_str(), value);
      return Number(value);
    }
    VELUnicodeString text;
    property.GetValueAsString(text, VELUnicodeString("'"));
    std::string value = text.ToUTF8();
    if (type == "double[]" || type == "float[]") {
      // Non-finite elements in the forms the script reads.
      for (const auto& [from, to] :
           {std::pair{"-inf", "-Infinity"}, std::pair{"inf", "Infinity"}, std::pair{"nan", "NaN"}}) {
        for (size_t at = value.find(from); at != std::string::npos; at = value.find(from, at + std::strlen(to))) {
          if (std::string_view(from) == "inf" && at > 0 && value[at - 1] == '-') continue;
          value.replace(at, std::strlen(from), to);
        }
      }
    }
    return value;
  }

  const Parameters& set_;
  uint32_t base_;
  uint32_t counter_ = 0;
};

}  // namespace

std::string ScriptLiteral(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";  // line ends in scripts
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string ScriptSafeName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return out;
}

JavaScriptRecorder::JavaScriptRecorder(TypesImpl& types, std::string poolName, std::string filePath)
    : Recorder(types, std::move(poolName), std::move(filePath)) {}

bool JavaScriptRecorder::Open(Parameters&) {
  if (filePath_.empty()) return false;
  scriptPath_ = filePath_;
  if (scriptPath_.find(".js") == std::string::npos) scriptPath_ += ".js";
  return true;
}

bool JavaScriptRecorder::Close(Parameters& answer) {
  std::string text;
  if (!HX::readFile(scriptPath_, text)) text.clear();
  answer.WriteString("text", text);
  answer.WriteString("filePath", filePath_);
  return true;
}

bool JavaScriptRecorder::Append(const std::string& piece) {
  if (piece.empty()) return false;
  if (!started_) {
    started_ = true;
    // Built by concatenation: the pool name goes in as an escaped literal, and nothing is substituted over data.
    std::string head = kReplayScriptTemplate;
    const std::string marker = "%SERVER_POOL%";
    const size_t at = head.find(marker);
    if (at != std::string::npos) head = head.substr(0, at) + ScriptLiteral(poolName_) + head.substr(at + marker.size());
    HX::writeFile(scriptPath_, head);
    HX::appendToFile(scriptPath_, piece);
    HX::appendToFile(scriptPath_, kTail);
    return true;
  }
  // Only the tail is overwritten: the piece goes where the tail stood, and the tail after it.
  if (FILE* file = std::fopen(scriptPath_.c_str(), "r+b")) {
    const long tail = static_cast<long>(std::strlen(kTail));
    if (std::fseek(file, -tail, SEEK_END) == 0) {
      std::fwrite(piece.data(), 1, piece.size(), file);
      std::fwrite(kTail, 1, static_cast<size_t>(tail), file);
    }
    std::fclose(file);
  }
  return true;
}

bool JavaScriptRecorder::OnCall(const Parameters& message) {
  uint8_t protocol = 0, kind = 0;
  uint64_t guid = 0;
  int32_t version = 0;
  std::string name;
  if (FAILED(message.ReadUint8("protocol", protocol)) || protocol != kProtocol ||
      FAILED(message.ReadUint8("msgType", kind))) {
    return false;
  }
  if (kind != kFunctionCall && kind != kCommandStep) return false;
  if (FAILED(message.ReadString(kind == kFunctionCall ? "name" : "command", name)) ||
      FAILED(message.ReadUint64("guid", guid)) || FAILED(message.ReadInt32("version", version))) {
    return false;
  }
  const auto step = [&](const char* key) -> std::unique_ptr<Parameters> {
    std::string type;
    if (!message.Exists(key, type)) return nullptr;
    auto set = std::make_unique<Parameters>(types_);
    if (type == "uint8") {
      uint8_t flag = 0;
      message.ReadUint8(key, flag);
      return flag ? std::move(set) : nullptr;
    }
    return SUCCEEDED(message.ReadParameters(key, *set)) ? std::move(set) : nullptr;
  };
  std::unique_ptr<Parameters> steps[3];
  if (kind == kFunctionCall) {
    steps[0] = std::make_unique<Parameters>(types_);
    if (FAILED(message.ReadParameters("callArgs", *steps[0]))) *steps[0] = Parameters(types_);
  } else {
    steps[0] = step("beginParameters");
    steps[1] = step("sendParameters");
    steps[2] = step("endParameters");
    if (!steps[0] && !steps[1] && !steps[2]) return false;
  }
  // Only a call that gives a piece takes an index: the script's lists stay dense.
  const uint32_t n = callCount_++;
  const std::string shown = ScriptLiteral(name);
  const std::string safe = ScriptSafeName(name);
  const std::string v = std::to_string(version);
  const std::string g = std::to_string(guid);
  const std::string variable = "parameters_" + safe + "_" + v + "_" + g + "_";
  const auto declaration = [&](const std::string& var, const char* factory, uint32_t indent) {
    const std::string sp = Spaces(indent);
    return sp + "var " + var + " = applicationNode." + factory + "({\n" + sp + "  destinationNodeId: nodeId,\n" + sp +
           "  command: '" + shown + "',\n" + sp + "  version: " + v + ",\n" + sp + "  onAnswer: onAnswerCallback,\n" +
           sp + "  onError: onAnswerCallback,\n" + sp + "  onTerminate: getOnTerminateCallback('" + shown + "', " + v +
           ", " + g + ")\n" + sp + "});\n";
  };
  std::string piece = "//----->In " + std::to_string(n) + (kind == kFunctionCall ? " Function " : " Command ") + shown +
                      " version " + v + " guid " + g + "<-----\n";
  static const char* const kStepNames[] = {"begin", "send", "end"};
  if (kind == kFunctionCall) {
    piece += "  functionToCallArray_.push(function() {";
    piece += StatementWriter(*steps[0], 0).Block(variable + "begin", 1);
    piece += "    applicationNode.call({\n      destinationNodeId: nodeId,\n      name: '" + shown +
             "',\n      version: " + v + ",\n      parameters: " + variable +
             "begin,\n      onSuccess: onAnswerCallback,\n" +
             "      onProgress: onAnswerCallback,\n      onError: onAnswerCallback\n    });\n";
  } else if (steps[0] && steps[1] && steps[2]) {
    const std::string request = "request_" + safe + "_" + v + "_" + g;
    piece += "  functionToCallArray_.push(function() {\n";
    piece += declaration(request, "createRequest", 4);
    for (int i = 0; i < 3; ++i) piece += StatementWriter(*steps[i], 0).Block(variable + kStepNames[i], 1);
    piece += "    " + request + ".send(" + variable + "begin, " + variable + "send, " + variable + "end);\n";
  } else {
    const int s = steps[0] ? 0 : steps[1] ? 1 : 2;
    const std::string request = "iterativeRequest_" + safe + "_" + g;
    if (s == 0) piece += "\n" + declaration(request, "createIterativeRequest", 2);
    piece += "  functionToCallArray_.push(function() {";
    piece += StatementWriter(*steps[s], 0).Block(variable + kStepNames[s], 1);
    piece += "    " + request + "." + kStepNames[s] + "(" + variable + kStepNames[s] + ");\n";
  }
  piece += "    functionToCallArrayNextCalls_[" + std::to_string(n) + "]();\n  });\n";
  piece += "  functionToCallArrayNextCalls_.push(callNextFunction);\n\n";
  return Append(piece);
}

bool JavaScriptRecorder::OnAnswer(const char* kind, const char* payloadKey, bool callNext, const std::string& name,
                                  uint32_t version, const Parameters& answer) {
  Parameters payload(types_);
  if (FAILED(answer.ReadParameters(payloadKey, payload))) payload = Parameters(types_);
  uint64_t guid = 0;
  if (FAILED(answer.ReadUint64("guid", guid))) guid = 0;
  const uint32_t k = answerCount_++;
  const long long c = static_cast<long long>(callCount_) - 1;
  const std::string v = std::to_string(version);
  const std::string g = std::to_string(guid);
  const std::string shown = ScriptLiteral(name);
  const std::string f = "expectedAnswer_" + std::to_string(k) + "_" + ScriptSafeName(name) + "_" + v + "_" + g;
  std::string piece = "//----->Out " + std::to_string(k) + kind + shown + " version " + v + " guid " + g + "<-----\n";
  piece += "  function " + f + "() {\n    ++expectationCounter;\n";
  piece += StatementWriter(payload, 2).Block("expected", 0);
  piece += "\n    return { callNext_: " + std::string(callNext ? "true" : "false") + ", index_: " + std::to_string(k) +
           ", command_: '" + shown + "', version_: '" + v + "', guid_: '" + g +
           "', fct_: getAnswerExpectationCallback(expected) };\n";
  piece += "  }\n  expectedAnswersArray_.push(" + f + "());\n";
  piece += "  functionToCallArrayNextCalls_[" + std::to_string(c) + "] = function() {};\n\n";
  return Append(piece);
}

}  // namespace ZEM
