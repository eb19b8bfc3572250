// HX::Library: a loaded module and its symbols.
#pragma once

#include <memory>
#include <string>

#include "HX/Export.h"

namespace HX {

/// A module loaded into the process. A name with "/" is a path. A bare name N stands for libN.so, looked for in the
/// folders of `HX_LIBRARY_PATH` (":"-separated, in order) and then by the system loader. "Morvane" is the module
/// already running in the process, never a second copy. A module's symbols stay local to it. Destroying a
/// `Library` forgets the handle but never unmaps the module, so pointers taken from it stay valid.
class HX_API Library {
 public:
  /// Loads `name`. Returns the library, or null with the reason in `error`; `path` is set to the file tried last
  /// (the one loaded on success). An empty name fails. With `verbose`, a failure is also written to standard error.
  static std::unique_ptr<Library> CreateLibrary(const std::string& name, std::string& error, std::string& path,
                                                bool verbose = false);
  static std::unique_ptr<Library> CreateLibrary(const std::string& name, bool verbose = false);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  /// The address of the symbol defined by this module itself; null when it defines none of that name (a symbol of
  /// one of its dependencies is not found here).
  void* GetSymbolPtr(const char* symbol) const;
  /// The file the module was loaded from.
  const std::string& GetPath() const { return path_; }

 private:
  Library(void* handle, std::string path);

  void* handle_;
  std::string path_;
};

}  // namespace HX
