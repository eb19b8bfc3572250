#include "ZEM/DeclarativePoolDescription.h"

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
