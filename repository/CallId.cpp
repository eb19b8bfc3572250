#include "ZEM/CallId.h"

#include "ZEM/Parameters.h"

namespace ZEM {

CallId CallId::ReadFromParameters(const Parameters& message, const char* nameKey, HX::ChannelId channel) {
  std::string name;
  int32_t version = 0;
  uint64_t guid = 0;
  message.ReadString(nameKey, name);
  message.ReadInt32("version", version);
  message.ReadUint64("guid", guid);
  return CallId(std::move(name), version, guid, channel);
}

}  // namespace ZEM
