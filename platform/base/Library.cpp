#include "HX/Library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "HX/Files.h"
#include "HX/System.h"

namespace HX {
namespace {

constexpr const char* kRunningModule = "Morvane";

// The path of an already mapped module whose file name is `fileName` or `fileName` plus a version suffix.
std::string FindLoadedModule(const std::string& fileName) {
  struct Search {
    const std::string* fileName;
    std::string found;
  } search{&fileName, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        const size_t slash = path.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name == *s->fileName || (name.starts_with(*s->fileName) && name[s->fileName->size()] == '.')) {
          s->found = std::string(path);
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

void* Open(const std::string& path, std::string& error) {
  // Never unmapped: pointers into a module (symbols, static data, vtables) may be kept by anyone.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    if (!error.empty()) error += "\n";
    error += reason ? reason : ("cannot load " + path);
  }
  return handle;
}

}  // namespace

Library::Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

// The handle is deliberately not closed: see Open.
Library::~Library() = default;

std::unique_ptr<Library> Library::CreateLibrary(const std::string& name, bool verbose) {
  std::string error;
  std::string path;
  return CreateLibrary(name, error, path, verbose);
}

std::unique_ptr<Library> Library::CreateLibrary(const std::string& name, std::string& error, std::string& path,
                                                bool verbose) {
  error.clear();
  path.clear();
  void* handle = nullptr;
  if (name.empty()) {
    error = "empty library name";
  } else if (name.find('/') != std::string::npos) {
    path = name;
    handle = Open(path, error);
  } else {
    const std::string fileName = "lib" + name + ".so";
    if (name == kRunningModule) path = FindLoadedModule(fileName);
    if (!path.empty()) {
      handle = Open(path, error);
    } else {
      for (StringView folder : Paths(getEnv("HX_LIBRARY_PATH"))) {
        std::string candidate = folder.ToString();
        if (!candidate.ends_with('/')) candidate += '/';
        candidate += fileName;
        if (!fileExist(candidate)) continue;
        path = candidate;
        handle = Open(path, error);
        if (handle) break;
      }
      if (handle == nullptr) {
        path = fileName;  // the system loader's own search
        handle = Open(path, error);
      }
    }
  }
  if (handle == nullptr) {
    if (verbose) std::fprintf(stderr, "HX::Library: cannot load <%s>: %s\n", name.c_str(), error.c_str());
    return nullptr;
  }
  error.clear();
  return std::unique_ptr<Library>(new Library(handle, path));
}

void* Library::GetSymbolPtr(const char* symbol) const {
  if (symbol == nullptr || *symbol == '\0') return nullptr;
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) return nullptr;
  // dlsym also searches the module's dependencies; only a symbol defined by the module itself counts.
  link_map* own = nullptr;
  if (::dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0) return nullptr;
  Dl_info info;
  link_map* definer = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&definer), RTLD_DL_LINKMAP) == 0) return nullptr;
  return definer == own ? address : nullptr;
}

}  // namespace HX
