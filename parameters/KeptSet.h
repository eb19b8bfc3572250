// ZEM::KeptSet: a parameter set that keeps its room from one use to the next.
#pragma once

#include <optional>

#include "ZEM/Export.h"
#include "ZEM/Parameters.h"
#include "parameters/ParametersImpl.h"
#include "parameters/TypeRegistry.h"

namespace ZEM {

/// A set that received bytes are read into again and again (a node's messages, a call's answers): the room that it
/// grew serves the next use, so that reading allocates nothing once it is warm (a cleared set keeps the room of at
/// most 64 entries). It is made at its first use, bound to its owner's registry for good, and belongs to what it
/// serves, with which it ends: so it never outlives that registry. One thread only, its owner's.
class ZEM_INTERNAL KeptSet {
 public:
  explicit KeptSet(const TypeRegistry& registry) : registry_(registry) {}
  KeptSet(const KeptSet&) = delete;
  KeptSet& operator=(const KeptSet&) = delete;

  /// One use: an empty untyped set, the kept one unless another use is open (nothing nests uses today, but one that
  /// did would get a set of its own). The set is emptied when the use ends, since its values are slices of the
  /// bytes received, which go with them.
  class Use {
   public:
    explicit Use(KeptSet& kept) {
      if (kept.inUse_) {
        set_ = &own_.emplace(ParametersImpl::MakeHandle(kept.registry_));
        return;
      }
      if (!kept.set_) kept.set_.emplace(ParametersImpl::MakeHandle(kept.registry_));
      set_ = &*kept.set_;
      kept.inUse_ = true;
      kept_ = &kept;
    }
    ~Use() {
      ParametersImpl::Of(*set_).Reset();
      if (kept_) kept_->inUse_ = false;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Parameters& operator*() const { return *set_; }
    Parameters* operator->() const { return set_; }

   private:
    std::optional<Parameters> own_;
    Parameters* set_ = nullptr;
    KeptSet* kept_ = nullptr;  // the kept set's owner while this use holds it
  };

 private:
  const TypeRegistry& registry_;
  std::optional<Parameters> set_;
  bool inUse_ = false;  // a use holds set_
};

}  // namespace ZEM
