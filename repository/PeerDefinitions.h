// What a peer may name in a definition that it sends to be served or run here (an uploaded or anonymous function, an
// uploaded type). Definitions read from the installation roots are the host's own and are not held to these checks.
#pragma once

#include "ZEM/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ZEM {

class DeclarativeFunctionDefinition;
class DeclarativeTypeDefinition;
class ErrorCollector;

/// The longest name a peer may give to what it uploads, so that its file name ("name_vN.json") fits any file system.
inline constexpr size_t kMaxUploadedNameLength = 200;

/// Empty when a peer may name `library`; otherwise why not. A bare name (no "/") is looked up as for any definition:
/// in the folders of HX_LIBRARY_PATH, then by the system's loader. A path must hold no ".." segment, and its
/// canonical form (symbolic links resolved; a relative path counts from the working folder, as the loader takes it)
/// must lie inside a folder of HX_LIBRARY_PATH or one of `installRoots` (a root list).
ZEM_INTERNAL std::string WhyPeerLibraryIsRefused(std::string_view library, std::string_view installRoots);

/// Checks a function that a peer uploads or runs: its name against the function naming rule, a pool that it names
/// other than `servingPool` against the pool naming rule, and the libraries that the settings of its implementation
/// kind name (library_v1 and library_v2). E_FAIL with a text for each refusal.
ZEM_INTERNAL long CheckPeerFunction(ErrorCollector& errors, const DeclarativeFunctionDefinition& function,
                                    const std::string& servingPool, std::string_view installRoots);

/// Checks a type that a peer uploads: its name against the type naming rule and the library of its implementation.
ZEM_INTERNAL long CheckPeerType(ErrorCollector& errors, const DeclarativeTypeDefinition& type,
                                std::string_view installRoots);

}  // namespace ZEM
