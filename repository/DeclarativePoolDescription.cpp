#include "ZEM/DeclarativePoolDescription.h"

#include "ZEM/Log.h"

namespace ZEM {

DeclarativePoolDescription::DeclarativePoolDescription(const std::string& name, bool hasLibrary, bool libraryLoaded,
                                                       uint64_t callableCount,
                                                       const std::vector<DeclarativePoolDescription>& imports)
    : name_(name),
      hasLibrary_(hasLibrary),
      libraryLoaded_(libraryLoaded),
      callableCount_(callableCount),
      imports_(imports) {}

DeclarativePoolDescription::DeclarativePoolDescription(const DeclarativePoolDescription& other) = default;
DeclarativePoolDescription& DeclarativePoolDescription::operator=(const DeclarativePoolDescription& other) = default;
DeclarativePoolDescription::~DeclarativePoolDescription() = default;

}  // namespace ZEM

namespace ZEM {

bool DeclarativePoolDescription::CheckErrors(const HX::Context& context) const {
  if (!hasLibrary_ || libraryLoaded_) return true;
  Log::Error(context, "\nError: failed to load library associated to pool " + name_ + " - exiting");
  return false;
}

}  // namespace ZEM
