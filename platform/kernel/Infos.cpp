// HX::ChannelInfos, HX::Credentials and HX::CASSession.
#include "HX/ChannelInfos.h"
#include "HX/Credentials.h"
#include "HX/Result.h"

namespace HX {

struct ChannelInfos::Value {
  JSON::JIStream json;
  std::string text;  // compact form of json, for comparison and transport
};

const ChannelInfos::Value& ChannelInfos::Read() const {
  // Every frame holds infos, and most are empty: those hold no value, so that copying them touches no count that
  // every thread shares; they read this one, made once and never destroyed.
  static const auto* empty = new Value{JSON::JIStream(), JSON::JIStream().ToString()};
  return value_ ? *value_ : *empty;
}

ChannelInfos::ChannelInfos() = default;

ChannelInfos::ChannelInfos(const JSON::JIStream& json)
    : value_(std::make_shared<const Value>(Value{json, json.ToString()})) {}

long ChannelInfos::FromJSON(StringView json, ChannelInfos& out) {
  JSON::JIStream parsed;
  if (!parsed.Parse(json.View())) return E_FAIL;
  out = ChannelInfos(parsed);
  return S_OK;
}

std::string ChannelInfos::ToJSON() const { return Read().text; }
bool ChannelInfos::IsEmpty() const { return Read().json.Empty(); }
VELUnicodeString ChannelInfos::CASUser() const { return Read().json.ReadUnicodeString("casUser"); }
VELUnicodeString ChannelInfos::CASUserId() const { return Read().json.ReadUnicodeString("casUserId"); }
VELUnicodeString ChannelInfos::TenantId() const { return Read().json.ReadUnicodeString("tenantId"); }
VELUnicodeString ChannelInfos::BronticURL() const { return Read().json.ReadUnicodeString("bronticURL"); }
VELUnicodeString ChannelInfos::ServiceURL() const { return Read().json.ReadUnicodeString("serviceURL"); }
JSON::JIStream ChannelInfos::CASStream() const { return Read().json.ReadObject("cas"); }
JSON::JIStream ChannelInfos::OnBehalfStream() const { return Read().json.ReadObject("onBehalf"); }
bool ChannelInfos::operator==(const ChannelInfos& other) const {
  return value_ == other.value_ || Read().text == other.Read().text;
}

Credentials::Credentials(const JSON::JIStream& stream) : stream_(stream) {}

CASSession::~CASSession() = default;

}  // namespace HX
