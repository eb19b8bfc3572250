#include "repository/PeerDefinitions.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "HX/Result.h"
#include "HX/System.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/DefinitionSource.h"
#include "definitions/NamingRules.h"
#include "definitions/TypeLibrary.h"
#include "repository/Roots.h"

namespace ZEM {
namespace {

namespace fs = std::filesystem;

// The settings that name a library, for the implementation kinds of this module that load one (FunctionKinds.h).
struct LibrarySettings {
  std::string_view kind;
  std::initializer_list<const char*> settings;
};
const LibrarySettings kLibrarySettings[] = {
    {"library_v1", {"release", "debug"}},
    {"library_v2", {"library"}},
};

// A name as an error text may show it: control bytes escaped, cut after a few dozen bytes (on a character boundary).
std::string Shown(std::string_view text) {
  constexpr size_t kShownBytes = 64;
  size_t end = std::min(text.size(), kShownBytes);
  while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string shown;
  for (const char c : text.substr(0, end)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  if (end < text.size()) shown += "...";
  return shown;
}

// The canonical form of a path: absolute, symbolic links of its existing part resolved, no "." or "..", no
// trailing "/". None when the file system cannot tell.
std::optional<fs::path> Canonical(std::string_view text) {
  std::error_code error;
  fs::path path = fs::absolute(fs::path(text), error);
  if (!error) path = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  if (path.filename().empty() && path.has_relative_path()) path = path.parent_path();
  return path;
}

bool IsInside(const fs::path& file, const fs::path& folder) {
  const auto [inFolder, inFile] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return inFolder == folder.end() && inFile != file.end();
}

bool HasParentSegment(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The folders that the host configured for libraries: those of HX_LIBRARY_PATH, then the installation roots.
std::vector<fs::path> ConfiguredFolders(std::string_view installRoots) {
  std::vector<fs::path> folders;
  for (const std::string& list : {HX::getEnv("HX_LIBRARY_PATH"), std::string(installRoots)}) {
    for (const std::string& folder : SplitRoots(list)) {
      if (auto canonical = Canonical(folder)) folders.push_back(std::move(*canonical));
    }
  }
  return folders;
}

std::string NamingRuleText(const char* what, std::string_view name, const std::string& rule) {
  if (name.size() > kMaxUploadedNameLength) {
    return std::string(what) + " name <" + Shown(name) + "> is longer than " + std::to_string(kMaxUploadedNameLength) +
           " characters";
  }
  return std::string(what) + " name <" + Shown(name) + "> does not match naming rules: " + rule;
}

bool FollowsRule(std::string_view name, const std::string& rule) {
  return name.size() <= kMaxUploadedNameLength && RegexMatch(rule, name);
}

bool CheckLibrary(ErrorCollector& errors, std::string_view library, std::string_view installRoots) {
  const std::string why = WhyPeerLibraryIsRefused(library, installRoots);
  if (why.empty()) return true;
  return errors.AddError("Library <" + Shown(library) + "> is refused: " + why +
                         "; a library that a peer names is a bare name, or a path inside the folders of "
                         "HX_LIBRARY_PATH or the installation roots");
}

}  // namespace

std::string WhyPeerLibraryIsRefused(std::string_view library, std::string_view installRoots) {
  if (library.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  if (library.find('/') == std::string_view::npos) return {};
  if (HasParentSegment(library)) return "a path with \"..\" may not name a library";
  const std::optional<fs::path> file = Canonical(library);
  if (!file) return "its path cannot be resolved";
  const std::vector<fs::path> folders = ConfiguredFolders(installRoots);
  const bool inside =
      std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return IsInside(*file, f); });
  return inside ? std::string() : "it lies outside the library folders and the installation roots";
}

long CheckPeerFunction(ErrorCollector& errors, const DeclarativeFunctionDefinition& function,
                       const std::string& servingPool, std::string_view installRoots) {
  bool admitted = true;
  if (!FollowsRule(function.GetName(), GetLowerCamelCaseRule())) {
    admitted = errors.AddError(NamingRuleText("Function", function.GetName(), GetLowerCamelCaseRule()));
  }
  const std::string& pool = function.GetPoolName();
  if (pool != servingPool && !FollowsRule(pool, GetUpperCamelCaseRule())) {
    admitted = errors.AddError(NamingRuleText("Pool", pool, GetUpperCamelCaseRule()));
  }
  const std::string& kind = function.GetCustomImplementation().GetKey();
  for (const LibrarySettings& entry : kLibrarySettings) {
    if (entry.kind != kind) continue;
    for (const char* setting : entry.settings) {
      std::string library;
      function.GetSettings().ReadString(setting, library);
      if (!CheckLibrary(errors, library, installRoots)) admitted = false;
    }
  }
  return admitted ? S_OK : E_FAIL;
}

long CheckPeerType(ErrorCollector& errors, const DeclarativeTypeDefinition& type, std::string_view installRoots) {
  bool admitted = true;
  if (!FollowsRule(type.GetName(), GetUpperCamelCaseRule())) {
    admitted = errors.AddError(NamingRuleText("Type", type.GetName(), GetUpperCamelCaseRule()));
  }
  if (const DeclarativeTypeLibrary* library = type.GetLibrary()) {
    if (!CheckLibrary(errors, library->GetLibrary(), installRoots)) admitted = false;
  }
  return admitted ? S_OK : E_FAIL;
}

}  // namespace ZEM
