// ZEM::AnswerHandlers: where the answers of one call go, when its caller is in this process.
#pragma once

#include "ZEM/Callbacks.h"

namespace ZEM {

/// The answer handlers of one call.
struct AnswerHandlers {
  AnswerCallback success;
  AnswerCallback error;
  AnswerCallback progress;
};

}  // namespace ZEM
