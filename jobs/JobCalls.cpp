#include "jobs/JobCalls.h"

#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "jobs/JobContext.h"

namespace ZEM {
namespace {

/// Reads the error answer's text into `error` and notes that an error answer came.
OnError ErrorReader(VELUnicodeString& error, bool& errorAnswered) {
  return OnError([&error, &errorAnswered](const Parameters& answer) {
    errorAnswered = true;
    answer.ReadString("error", error);
    return S_OK;
  });
}

}  // namespace

long CallForCreation(JobContextImpl& context, const char* function, const Parameters& inputs,
                     const JobAnswerReader& read, VELUnicodeString& error) {
  error = VELUnicodeString();
  long result = E_FAIL;
  bool errorAnswered = false;
  const OnSuccess onSuccess([&](const Parameters& answer) {
    result = S_OK;
    if (read) read(answer);
    return S_OK;
  });
  const long rc =
      context.CallQueue(function, kQueueVersion, inputs, Callbacks(onSuccess, ErrorReader(error, errorAnswered)));
  if (FAILED(result) && FAILED(rc) && error.IsEmpty()) error = kQueueUnreachable;
  return result;
}

long CallForControl(JobContextImpl& context, const char* function, const Parameters& inputs,
                    const JobAnswerReader& read, VELUnicodeString& error) {
  error = VELUnicodeString();
  bool errorAnswered = false;
  const OnSuccess onSuccess([&](const Parameters& answer) {
    if (read) read(answer);
    return S_OK;
  });
  const long rc =
      context.CallQueue(function, kQueueVersion, inputs, Callbacks(onSuccess, ErrorReader(error, errorAnswered)));
  // An error answer is a failure of the operation even when it carries no text.
  return errorAnswered ? S_FALSE : rc;
}

}  // namespace ZEM
