// HX::Message: a named payload, binary or text.
#pragma once

#include <string>

#include "HX/Binary.h"
#include "HX/StringView.h"

namespace HX {

/// A name (an event's full name, say) with a payload: bytes or a text. A plain value; copies share the bytes.
class Message {
 public:
  Message() = default;
  /// A message that is only a name, as events are named.
  explicit Message(StringView name) : name_(name.ToString()) {}
  Message(StringView name, const Binary& binary) : name_(name.ToString()), payload_(binary) {}
  explicit Message(const Binary& binary) : payload_(binary) {}

  /// A text message (an answer given with `Channel::AnswerText`).
  static Message Text(StringView text) {
    Message m;
    m.payload_ = Binary(text.View());
    m.text_ = true;
    return m;
  }

  const std::string& GetName() const { return name_; }
  const Binary& AsBinary() const { return payload_; }
  bool IsText() const { return text_; }
  StringView AsText() const { return payload_.AsStringView(); }

 private:
  std::string name_;
  Binary payload_;
  bool text_ = false;
};

}  // namespace HX
