#include "record/Recorder.h"

#include "definitions/TypesImpl.h"

namespace ZEM {

Recorder::Recorder(TypesImpl& types, std::string poolName, std::string filePath)
    : types_(types), poolName_(std::move(poolName)), filePath_(std::move(filePath)) {}

bool Recorder::Start(HX::ChannelId requester, Parameters& answer) {
  if (!Open(answer)) return false;
  requester_ = requester;
  bound_ = true;
  return true;
}

void Recorder::RecordMessage(RecordEvent event, const std::string& pool, const std::string& name, uint32_t version,
                             const Parameters& message, HX::ChannelId id) {
  if (!IsBoundTo(id)) return;
  Parameters copy(message);
  if (types_.TranslateParameters(copy) < 0) return;
  Dispatch(event, pool, name, version, copy);
}

void Recorder::RecordAnswer(RecordEvent event, const std::string& pool, const std::string& name, uint32_t version,
                            const HX::Binary& answer, HX::ChannelId id) {
  if (!IsBoundTo(id)) return;
  Parameters copy(types_);
  copy.FromBinary(answer);
  if (types_.TranslateParameters(copy) < 0) return;
  Dispatch(event, pool, name, version, copy);
}

void Recorder::RecordCommandEnd(const std::string& pool, const std::string& name, uint32_t version, HX::ChannelId id) {
  if (IsBoundTo(id)) OnCommandEnd(pool, name, version);
}

void Recorder::Dispatch(RecordEvent event, const std::string& pool, const std::string& name, uint32_t version,
                        Parameters& copy) {
  using Entry = bool (Recorder::*)(const std::string&, const std::string&, uint32_t, Parameters&);
  static constexpr Entry kEntries[] = {
      &Recorder::OnFunctionCall,    &Recorder::OnCommandMessage, &Recorder::OnFunctionProgress,
      &Recorder::OnFunctionSuccess, &Recorder::OnFunctionError,  &Recorder::OnCommandAnswer,
      &Recorder::OnCommandError,
  };
  (this->*kEntries[static_cast<size_t>(event)])(pool, name, version, copy);
}

}  // namespace ZEM
