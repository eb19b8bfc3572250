// The recorder whose file is a replay script: the template, one piece per recorded call and answer, and a tail.
#pragma once

#include <map>
#include <string>

#include "record/Recorder.h"

namespace ZEM {

/// The head of every replay script, holding "%SERVER_POOL%" where the recorded pool's name goes.
extern const char* const kReplayScriptTemplate;

/// `text` as the inside of a single-quoted script literal: also safe inside a line comment.
ZEM_INTERNAL std::string ScriptLiteral(const std::string& text);
/// `name` with every character outside [A-Za-z0-9_] turned into "_": safe inside an identifier.
ZEM_INTERNAL std::string ScriptSafeName(const std::string& name);

class ZEM_INTERNAL JavaScriptRecorder final : public Recorder {
 public:
  JavaScriptRecorder(TypesImpl& types, std::string poolName, std::string filePath);

 protected:
  bool Open(Parameters& answer) override;
  bool Close(Parameters& answer) override;
  bool OnFunctionCall(const std::string& pool, const std::string& name, uint32_t version,
                      Parameters& message) override {
    return OnCall(message);
  }
  bool OnCommandMessage(const std::string& pool, const std::string& name, uint32_t version,
                        Parameters& message) override {
    return OnCall(message);
  }
  bool OnFunctionProgress(const std::string& pool, const std::string& name, uint32_t version,
                          Parameters& answer) override {
    return OnAnswer(" AnswerProgress to ", "progress", false, name, version, answer);
  }
  bool OnFunctionSuccess(const std::string& pool, const std::string& name, uint32_t version,
                         Parameters& answer) override {
    return OnAnswer(" AnswerSuccess to ", "Params", true, name, version, answer);
  }
  bool OnFunctionError(const std::string& pool, const std::string& name, uint32_t version,
                       Parameters& answer) override {
    return OnAnswer(" AnswerError to ", "error", true, name, version, answer);
  }
  bool OnCommandAnswer(const std::string& pool, const std::string& name, uint32_t version,
                       Parameters& answer) override {
    return OnFunctionSuccess(pool, name, version, answer);
  }
  bool OnCommandError(const std::string& pool, const std::string& name, uint32_t version, Parameters& answer) override {
    return OnFunctionError(pool, name, version, answer);
  }
  bool OnCommandEnd(const std::string&, const std::string&, uint32_t) override { return false; }

 private:
  bool OnCall(const Parameters& message);
  bool OnAnswer(const char* kind, const char* payloadKey, bool callNext, const std::string& name, uint32_t version,
                const Parameters& answer);
  bool Append(const std::string& piece);

  uint32_t callCount_ = 0;
  uint32_t answerCount_ = 0;
  bool started_ = false;
  std::string scriptPath_;
};

}  // namespace ZEM
