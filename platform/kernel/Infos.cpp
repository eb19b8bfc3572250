// HX::ChannelInfos, HX::Credentials and HX::CASSession.
#include "HX/ChannelInfos.h"
#include "HX/Credentials.h"
#include "HX/Result.h"

namespace HX {

struct ChannelInfos::Value {
  JSON::JIStream json;
  std::string text;  // compact form of json, for comparison and transport
};

ChannelInfos::ChannelInfos() {
  // Every frame holds infos, and most are empty: those share one value, made once and never destroyed.
  static const auto* empty = new std::shared_ptr<const Value>(ChannelInfos(JSON::JIStream()).value_);
  value_ = *empty;
}

ChannelInfos::ChannelInfos(const JSON::JIStream& json)
    : value_(std::make_shared<const Value>(Value{json, json.ToString()})) {}

long ChannelInfos::FromJSON(StringView json, ChannelInfos& out) {
  JSON::JIStream parsed;
  if (!parsed.Parse(json.View())) return E_FAIL;
  out = ChannelInfos(parsed);
  return S_OK;
}

std::string ChannelInfos::ToJSON() const { return value_->text; }
bool ChannelInfos::IsEmpty() const { return value_->json.Empty(); }
VELUnicodeString ChannelInfos::CASUser() const { return value_->json.ReadUnicodeString("casUser"); }
VELUnicodeString ChannelInfos::CASUserId() const { return value_->json.ReadUnicodeString("casUserId"); }
VELUnicodeString ChannelInfos::TenantId() const { return value_->json.ReadUnicodeString("tenantId"); }
VELUnicodeString ChannelInfos::BronticURL() const { return value_->json.ReadUnicodeString("bronticURL"); }
VELUnicodeString ChannelInfos::ServiceURL() const { return value_->json.ReadUnicodeString("serviceURL"); }
JSON::JIStream ChannelInfos::CASStream() const { return value_->json.ReadObject("cas"); }
JSON::JIStream ChannelInfos::OnBehalfStream() const { return value_->json.ReadObject("onBehalf"); }
bool ChannelInfos::operator==(const ChannelInfos& other) const {
  return value_ == other.value_ || value_->text == other.value_->text;
}

Credentials::Credentials(const JSON::JIStream& stream) : stream_(stream) {}

CASSession::~CASSession() = default;

}  // namespace HX
