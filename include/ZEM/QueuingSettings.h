// The settings of the job-queue service and the reader of its settings file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"

namespace ZEM {

/// The points of a job's life at which a user exit is called.
enum QueuingUserExitID : int32_t { startJob = 1, endJob = 2, removeJob = 3 };

/// The function of another pool that a user exit calls.
struct ZEM_API UserExitFunction {
  VELUnicodeString pool;
  VELUnicodeString function;
  int32_t version = 0;
};

/// The key of a user exit: the pool of the job and the exit point.
using QueuingUserExitKey = std::pair<VELUnicodeString, QueuingUserExitID>;

struct ZEM_API hash {
  size_t operator()(const QueuingUserExitKey& key) const noexcept;
};

struct ZEM_API equal_to {
  bool operator()(const QueuingUserExitKey& a, const QueuingUserExitKey& b) const noexcept;
};

using QueuingUserExits = std::unordered_map<QueuingUserExitKey, UserExitFunction, hash, equal_to>;

/// The service's database connection. `userPwd` is a secret: nothing in this library writes it anywhere.
struct ZEM_API QueuingAdapter {
  VELUnicodeString dbType;
  VELUnicodeString dbUrl;
  VELUnicodeString dbName;
  VELUnicodeString dbSchema;  // may stay empty
  VELUnicodeString userName;
  VELUnicodeString userPwd;
  uint16_t connectionPoolSize = 24;
  uint16_t threadPoolSize = 128;

  /// True when type, URL, name, user and password are all given; the schema may be empty.
  bool IsValid() const;
};

/// The timings, limits, database connection and user exits of the job-queue service. Their units are those of the
/// service; this library reads them and offers them.
class ZEM_API QueuingSettings {
 public:
  const QueuingUserExits& GetUserExits() const { return userExits_; }
  const QueuingAdapter& GetAdapter() const { return adapter_; }
  const std::array<unsigned int, 5>& GetExpectedTimes() const { return expectedTimes_; }
  unsigned int GetMaxTTK() const { return maxTTK_; }
  unsigned int GetMaxTTL() const { return maxTTL_; }
  unsigned int GetSleep() const { return sleep_; }
  unsigned int GetSleepTTK() const { return sleepTTK_; }
  unsigned int GetSleepRetry() const { return sleepRetry_; }
  unsigned int GetBatchingMaxTime() const { return batchingMaxTime_; }
  unsigned int GetSelectTimeout() const { return selectTimeout_; }
  unsigned int GetUserExitTimeout() const { return userExitTimeout_; }
  unsigned int GetDelayBetweenRetries() const { return delayBetweenRetries_; }
  unsigned short GetMaxNbJobs() const { return maxNbJobs_; }
  unsigned short GetScalingStep() const { return scalingStep_; }
  unsigned short GetScalingDelay() const { return scalingDelay_; }
  unsigned short GetBatchingMaxJobs() const { return batchingMaxJobs_; }
  unsigned char GetMaxNbRetries() const { return maxNbRetries_; }
  unsigned char GetGrammarVersion() const { return grammarVersion_; }
  bool GetDebugMode() const { return debugMode_; }

 private:
  friend class QueuingSettingsReader;

  QueuingUserExits userExits_;
  QueuingAdapter adapter_;
  std::array<unsigned int, 5> expectedTimes_{0, 300, 3600, 86400, 604800};
  uint32_t maxTTK_ = 720;
  uint32_t maxTTL_ = 120;
  uint32_t sleep_ = 5;
  uint32_t sleepTTK_ = 3600;
  uint32_t sleepRetry_ = 120;
  uint32_t batchingMaxTime_ = 100;
  uint32_t selectTimeout_ = 3600;
  uint32_t userExitTimeout_ = 600;
  uint32_t delayBetweenRetries_ = 300;
  uint16_t maxNbJobs_ = 600;
  uint16_t scalingStep_ = 15;
  uint16_t scalingDelay_ = 5;
  uint16_t batchingMaxJobs_ = 50;
  uint8_t maxNbRetries_ = 5;
  uint8_t grammarVersion_ = 1;
  bool debugMode_ = false;
};

/// Reads the settings file at `path` into `settings`. Keys that the file does not hold keep their values in
/// `settings`. Returns S_OK when every key was accepted; E_INVALIDARG when `path` is null or no file is there
/// (settings unchanged); E_FAIL when the file is not JSON (settings unchanged) or a key is refused, in which case the
/// keys read before it keep their new values.
ZEM_API long ParseQueuingSettingFile(const char* path, QueuingSettings& settings);

}  // namespace ZEM
