// The queuing settings file.
#include "ZEM/QueuingSettings.h"

#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/Result.h"

namespace ZEM {
namespace {

// The file's numbers arrive as doubles. Each field keeps the low bits of the number truncated toward zero; a number
// whose truncation does not fit the intermediate integer (or NaN) gives 0 instead of an undefined conversion.
uint32_t ToUint32(double number) {
  if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(number));
}

template <typename Narrow>
Narrow ToNarrow(double number) {
  if (!(number > -2147483649.0 && number < 2147483648.0)) return 0;
  return static_cast<Narrow>(static_cast<int32_t>(number));
}

/// Reads one user-exit function: {"pool": ..., "function": ..., "version": n}.
class FunctionVisitor : public JSON::JVisitor {
 public:
  FunctionVisitor() : JSON::JVisitor(false) {}
  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key == "pool") {
      function.pool = text.ToUnicode();
    } else if (key == "function") {
      function.function = text.ToUnicode();
    } else {
      return false;
    }
    return true;
  }
  bool Visit(const HX::StringView& key, double number) override {
    if (key != "version") return false;
    function.version = static_cast<int32_t>(ToUint32(number));
    return true;
  }

  UserExitFunction function;
};

constexpr std::pair<std::string_view, QueuingUserExitID> kExitPoints[] = {
    {"startJob", startJob}, {"endJob", endJob}, {"removeJob", removeJob}};

/// Reads one entry of "userExits": the pools it applies to and its functions by exit point. Kinds of value that it
/// does not read are accepted.
class EntryVisitor : public JSON::JVisitor {
 public:
  EntryVisitor() : JSON::JVisitor(true) {}
  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, const std::vector<std::string>& strings) override {
    if (key != "pools") return false;
    pools.clear();
    for (const std::string& pool : strings) pools.emplace_back(pool);
    return true;
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    for (const auto& [name, point] : kExitPoints) {
      if (key.View() != name) continue;
      FunctionVisitor visitor;
      if (!object.Apply(visitor)) return false;
      const UserExitFunction& function = visitor.function;
      if (function.pool.IsEmpty() || function.function.IsEmpty() || function.version < 1) return false;
      functions.emplace(point, function);
      return true;
    }
    return false;
  }

  std::vector<VELUnicodeString> pools;
  std::map<QueuingUserExitID, UserExitFunction> functions;
};

/// Reads "databaseInfo" and the sizes of "adapter" into a fresh adapter.
class AdapterVisitor : public JSON::JVisitor {
 public:
  AdapterVisitor() : JSON::JVisitor(false) {}
  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, double number) override {
    if (key == "connectionPoolSize") {
      adapter.connectionPoolSize = ToNarrow<uint16_t>(number);
    } else if (key == "threadPoolSize") {
      adapter.threadPoolSize = ToNarrow<uint16_t>(number);
    } else {
      return false;
    }
    return true;
  }
  bool Visit(const HX::StringView& key, const JSON::JIStream& info) override {
    if (key != "databaseInfo") return false;
    static constexpr std::pair<const char*, VELUnicodeString QueuingAdapter::*> kRequired[] = {
        {"dbType", &QueuingAdapter::dbType},
        {"dbUrl", &QueuingAdapter::dbUrl},
        {"dbName", &QueuingAdapter::dbName},
        {"userName", &QueuingAdapter::userName},
        {"userPwd", &QueuingAdapter::userPwd}};
    for (const auto& [name, member] : kRequired) {
      if (!info.Exist(name)) return false;
    }
    for (const auto& [name, member] : kRequired) adapter.*member = info.ReadUnicodeString(name);
    if (info.Exist("dbSchema")) adapter.dbSchema = info.ReadUnicodeString("dbSchema");
    return true;
  }

  QueuingAdapter adapter;
};

}  // namespace

/// Visits the top-level object and writes each accepted key into the settings as it goes.
class QueuingSettingsReader : public JSON::JVisitor {
 public:
  explicit QueuingSettingsReader(QueuingSettings& settings) : JSON::JVisitor(false), settings_(settings) {}
  using JSON::JVisitor::Visit;

  bool Visit(const HX::StringView& key, double number) override {
    using Field = std::variant<uint32_t QueuingSettings::*, uint16_t QueuingSettings::*, uint8_t QueuingSettings::*>;
    struct NumberKey {
      std::string_view key;
      Field field;
      bool atLeastOne;
    };
    static const NumberKey kNumbers[] = {
        {"maxTTK", &QueuingSettings::maxTTK_, false},
        {"maxTTL", &QueuingSettings::maxTTL_, false},
        {"sleep", &QueuingSettings::sleep_, false},
        {"sleepTTK", &QueuingSettings::sleepTTK_, false},
        {"sleepRetry", &QueuingSettings::sleepRetry_, false},
        {"dbBatchingMaxTime", &QueuingSettings::batchingMaxTime_, false},
        {"selectTimeout", &QueuingSettings::selectTimeout_, false},
        {"userExitTimeout", &QueuingSettings::userExitTimeout_, false},
        {"timeout", &QueuingSettings::userExitTimeout_, false},
        {"retriesDelay", &QueuingSettings::delayBetweenRetries_, false},
        {"runnerMaxJobs", &QueuingSettings::maxNbJobs_, true},
        {"runnerScalingStep", &QueuingSettings::scalingStep_, true},
        {"runnerScalingDelay", &QueuingSettings::scalingDelay_, false},
        {"dbBatchingMaxJobs", &QueuingSettings::batchingMaxJobs_, true},
        {"retriesMax", &QueuingSettings::maxNbRetries_, false},
        {"grammarVersion", &QueuingSettings::grammarVersion_, false},
    };
    for (const NumberKey& entry : kNumbers) {
      if (key.View() != entry.key) continue;
      std::visit(
          [&](auto member) {
            using T = std::remove_reference_t<decltype(settings_.*member)>;
            T value = std::is_same_v<T, uint32_t> ? static_cast<T>(ToUint32(number)) : ToNarrow<T>(number);
            if (entry.atLeastOne && value < 1) value = 1;
            settings_.*member = value;
          },
          entry.field);
      return true;
    }
    return false;
  }

  bool Visit(const HX::StringView& key, bool value) override {
    if (key != "debugMode") return false;
    settings_.debugMode_ = value;
    return true;
  }

  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override {
    if (key == "userExits") return numbers.empty();  // an empty array arrives as a list of numbers
    if (key != "expectedTimes" || numbers.size() != settings_.expectedTimes_.size()) return false;
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (!(numbers[i] >= 0) || (i > 0 && !(numbers[i] > numbers[i - 1]))) return false;
    }
    for (size_t i = 0; i < numbers.size(); ++i) settings_.expectedTimes_[i] = ToUint32(numbers[i]);
    return true;
  }

  bool Visit(const HX::StringView& key, const JSON::JIStream& object) override {
    if (key != "adapter") return false;
    AdapterVisitor visitor;
    if (!object.Apply(visitor)) return false;
    // A complete but invalid adapter still replaces the one in place; the key is refused all the same.
    settings_.adapter_ = std::move(visitor.adapter);
    return settings_.adapter_.IsValid();
  }

  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& entries) override {
    if (key != "userExits") return false;
    for (const JSON::JIStream& entry : entries) {
      EntryVisitor visitor;
      if (!entry.Apply(visitor)) return false;
      for (const VELUnicodeString& pool : visitor.pools) {
        for (const auto& [point, function] : visitor.functions)
          settings_.userExits_.try_emplace({pool, point}, function);
      }
    }
    return true;
  }

 private:
  QueuingSettings& settings_;
};

bool QueuingAdapter::IsValid() const {
  return !dbType.IsEmpty() && !dbUrl.IsEmpty() && !dbName.IsEmpty() && !userName.IsEmpty() && !userPwd.IsEmpty();
}

size_t hash::operator()(const QueuingUserExitKey& key) const noexcept {
  const size_t text = key.first.ComputeHashKey();
  return text ^ (std::hash<int32_t>()(key.second) + 0x9e3779b97f4a7c15ULL + (text << 6) + (text >> 2));
}

bool equal_to::operator()(const QueuingUserExitKey& a, const QueuingUserExitKey& b) const noexcept {
  return a.second == b.second && a.first == b.first;
}

long ParseQueuingSettingFile(const char* path, QueuingSettings& settings) {
  if (path == nullptr || !HX::fileExist(path)) return E_INVALIDARG;
  JSON::JIStream file;
  if (!file.ParseFile(path, true)) return E_FAIL;
  QueuingSettingsReader reader(settings);
  return file.Apply(reader) ? S_OK : E_FAIL;
}

}  // namespace ZEM
