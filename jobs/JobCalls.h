// The three ways in which job operations turn a queue call's answer into their result.
#pragma once

#include <functional>

#include "VEL/UnicodeString.h"
#include "ZEM/JobQuery.h"
#include "ZEM/Parameters.h"

namespace ZEM {

class JobContextImpl;

/// Reads what an operation needs from a success answer.
using JobAnswerReader = std::function<void(const Parameters& answer)>;

/// The text of an operation that got no answer at all.
inline constexpr const char* kQueueUnreachable = "Call failed, check that this node can connect to a ZEMQueue Node";

/// Creation: S_OK exactly when a success answer arrived, else E_FAIL with the error answer's text, or with
/// `kQueueUnreachable` when no answer came.
long CallForCreation(JobContextImpl& context, const char* function, const Parameters& inputs,
                     const JobAnswerReader& read, VELUnicodeString& error);

/// Control: S_FALSE with the error answer's text (possibly empty) after an error answer; otherwise the call's own
/// result, a failure with an empty text when no answer came.
long CallForControl(JobContextImpl& context, const char* function, const Parameters& inputs,
                    const JobAnswerReader& read, VELUnicodeString& error);

/// Query: the jobs and count of a success answer; nbJobs -1 with the error's code and text after an error answer,
/// or with the call's code and `kQueueUnreachable` when no answer came.
JobQueryResult CallForQuery(JobContextImpl& context, const Parameters& inputs);

}  // namespace ZEM
