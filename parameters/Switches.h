// The process-wide switches of the container, each read once, on first use, by whether it is set.
#pragma once

namespace ZEM::Switches {

/// ZEM_PARAMETERS_DEFAULT_VALUE: copies keep the link to declared default values.
bool CopiesKeepDefaults();
/// ZEM_PARAMETERS_WITH_DEFAULT_VALUES: typed nested reads check the read set, which links its declared defaults.
bool NestedReadsCheckTypes();

}  // namespace ZEM::Switches
