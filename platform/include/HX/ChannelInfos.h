// HX::ChannelInfos: what a caller states about itself when it selects a node.
#pragma once

#include <memory>
#include <string>

#include "HX/Export.h"
#include "HX/JSON.h"
#include "HX/StringView.h"
#include "VEL/UnicodeString.h"

namespace HX {

/// The caller's identity as the caller states it: user, user id, tenant, two URLs and two credential streams. Built
/// from a JSON object with the members "casUser", "casUserId", "tenantId", "bronticURL", "serviceURL" (strings),
/// "cas" and "onBehalf" (objects); absent members read as empty. Default infos are empty: a caller without infos
/// has no credentials. Copies share one immutable value, so they are cheap and safe on any thread.
class HX_API ChannelInfos {
 public:
  /// Empty infos.
  ChannelInfos();
  /// Infos from a parsed object.
  explicit ChannelInfos(const JSON::JIStream& json);

  /// Reads `json`, which must be one JSON object; anything else gives E_FAIL and leaves `out` unchanged.
  static long FromJSON(StringView json, ChannelInfos& out);
  /// The compact JSON text that `FromJSON` reads back to equal infos.
  std::string ToJSON() const;

  bool IsEmpty() const;
  VELUnicodeString CASUser() const;
  VELUnicodeString CASUserId() const;
  VELUnicodeString TenantId() const;
  VELUnicodeString BronticURL() const;
  VELUnicodeString ServiceURL() const;
  /// The sign-on credential stream ("cas"); empty when not stated.
  JSON::JIStream CASStream() const;
  /// The stream of whom the caller acts for ("onBehalf"); empty when not stated.
  JSON::JIStream OnBehalfStream() const;

  /// Equal when their JSON texts are equal.
  bool operator==(const ChannelInfos& other) const;

 private:
  struct Value;
  /// The value, or that of empty infos when there is none.
  const Value& Read() const;
  std::shared_ptr<const Value> value_;  // null for empty infos
};

}  // namespace HX
