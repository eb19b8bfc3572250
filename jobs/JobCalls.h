// The two ways in which job creation and control turn a queue call's answer into their result; a query's own way
// is in jobs/JobQuery.h.
#pragma once

#include <functional>

#include "VEL/UnicodeString.h"
#include "ZEM/Parameters.h"

namespace ZEM {

class JobContextImpl;

/// Reads what an operation needs from a success answer.
using JobAnswerReader = std::function<void(const Parameters& answer)>;

/// The version of every function of the queue.
inline constexpr int kQueueVersion = 1;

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

}  // namespace ZEM
