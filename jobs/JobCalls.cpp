#include "jobs/JobCalls.h"

#include "HX/Result.h"
#include "ZEM/Callbacks.h"
#include "ZEM/JobRecords.h"
#include "jobs/JobContextImpl.h"

namespace ZEM {
namespace {

constexpr int kQueueVersion = 1;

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

JobQueryResult CallForQuery(JobContextImpl& context, const Parameters& inputs) {
  JobQueryResult result;
  bool answered = false;
  const OnSuccess onSuccess([&](const Parameters& answer) {
    answered = true;
    answer.ReadInt32("nbJobs", result.nbJobs);
    std::vector<Parameters> jobs;
    if (SUCCEEDED(answer.ReadParametersArray("jobs", "ZEMJobProperties", jobs))) {
      for (const Parameters& job : jobs) result.jobs.emplace_back(job);
    }
    return S_OK;
  });
  const OnError onError([&](const Parameters& answer) {
    answered = true;
    result.nbJobs = -1;
    answer.ReadInt32("errorCode", result.errorCode);
    answer.ReadString("error", result.error);
    return S_OK;
  });
  const long rc = context.CallQueue("zemQueryJobs", kQueueVersion, inputs, Callbacks(onSuccess, onError));
  if (!answered) {
    // No answer at all is a failure, never an empty selection.
    result.nbJobs = -1;
    result.errorCode = static_cast<int32_t>(FAILED(rc) ? rc : E_FAIL);
    result.error = kQueueUnreachable;
  }
  return result;
}

}  // namespace ZEM
