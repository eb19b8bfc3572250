// A recorder: turns the calls that one requester makes to one node, and the node's answers, into a record file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HX/Binary.h"
#include "HX/ChannelId.h"
#include "ZEM/Export.h"
#include "ZEM/Parameters.h"

namespace ZEM {

class TypesImpl;

/// What a record hook reports.
enum class RecordEvent {
  FunctionCall,
  CommandMessage,
  FunctionProgress,
  FunctionSuccess,
  FunctionError,
  CommandAnswer,
  CommandError,
};

class ZEM_INTERNAL Recorder {
 public:
  Recorder(TypesImpl& types, std::string poolName, std::string filePath);
  virtual ~Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// Opens the record; once it succeeds the recorder is bound to `requester`.
  bool Start(HX::ChannelId requester, Parameters& answer);
  /// Writes the record a last time.
  bool Stop(Parameters& answer) { return Close(answer); }
  bool IsBoundTo(HX::ChannelId id) const { return bound_ && requester_ == id; }
  const std::string& GetFilePath() const { return filePath_; }

  /// Records a translated copy of a received message: the caller's message is never changed.
  void RecordMessage(RecordEvent event, const std::string& pool, const std::string& name, uint32_t version,
                     const Parameters& message, HX::ChannelId id);
  /// Records a translated copy of an answer about to be sent.
  void RecordAnswer(RecordEvent event, const std::string& pool, const std::string& name, uint32_t version,
                    const HX::Binary& answer, HX::ChannelId id);
  void RecordCommandEnd(const std::string& pool, const std::string& name, uint32_t version, HX::ChannelId id);

 protected:
  virtual bool Open(Parameters& answer) = 0;
  virtual bool Close(Parameters& answer) = 0;
  virtual bool OnFunctionCall(const std::string& pool, const std::string& name, uint32_t version,
                              Parameters& message) = 0;
  virtual bool OnCommandMessage(const std::string& pool, const std::string& name, uint32_t version,
                                Parameters& message) = 0;
  virtual bool OnFunctionProgress(const std::string& pool, const std::string& name, uint32_t version,
                                  Parameters& answer) = 0;
  virtual bool OnFunctionSuccess(const std::string& pool, const std::string& name, uint32_t version,
                                 Parameters& answer) = 0;
  virtual bool OnFunctionError(const std::string& pool, const std::string& name, uint32_t version,
                               Parameters& answer) = 0;
  virtual bool OnCommandAnswer(const std::string& pool, const std::string& name, uint32_t version,
                               Parameters& answer) = 0;
  virtual bool OnCommandError(const std::string& pool, const std::string& name, uint32_t version,
                              Parameters& answer) = 0;
  virtual bool OnCommandEnd(const std::string& pool, const std::string& name, uint32_t version) = 0;

  TypesImpl& types_;
  const std::string poolName_;
  const std::string filePath_;

 private:
  void Dispatch(RecordEvent event, const std::string& pool, const std::string& name, uint32_t version,
                Parameters& copy);

  HX::ChannelId requester_;
  bool bound_ = false;
};

/// The recorder of `name` ("ExecGraph" or "JavaScript") writing into `base` + its extension; null for another name.
/// Defined beside the kinds (RecorderKinds.cpp): the base knows none of its subclasses.
ZEM_INTERNAL std::unique_ptr<Recorder> MakeRecorder(const std::string& name, TypesImpl& types,
                                                    const std::string& poolName, const std::string& base);

}  // namespace ZEM
