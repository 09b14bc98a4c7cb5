#include "platform/ndi/vendor_library.h"

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>

namespace tessaly::ndi {

void LibraryCloser::operator()(void* handle) const {
    if (handle) ::dlclose(handle);
}

std::vector<std::string> VendorLibraryCandidates() {
    std::vector<std::string> candidates;
    for (auto [variable, file] : {std::pair{"NDI_RUNTIME_DIR_V6", "libndi.so.6"},
                                  std::pair{"NDI_RUNTIME_DIR_V5", "libndi.so.5"}}) {
        const char* dir = std::getenv(variable);
        if (dir && *dir) candidates.push_back(std::string(dir) + "/" + file);
    }
    for (const char* name : {"libndi.so.6", "libndi.so.5", "libndi.so"})
        candidates.emplace_back(name);
    return candidates;
}

namespace {

std::string LastWord(const char* text) {
    if (!text) return {};
    std::string s(text);
    size_t end = s.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    size_t start = s.find_last_of(" \t", end);
    return s.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

std::string LoadedPath(void* handle, const std::string& asked) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
    return asked;
}

// Loads one candidate; nothing, with the reason in *why, unless it is usable.
std::optional<VendorRuntime> TryLoad(const std::string& candidate, std::string* why) {
    ::dlerror();
    LibraryHandle library(::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* error = ::dlerror();
        *why = error ? error : "cannot be loaded";
        return std::nullopt;
    }
    VendorRuntime runtime;
    // All or nothing: a library of another version that lacks one function would fail
    // later, in the middle of a session.
    std::string missing;
#define TESSALY_NDI_RESOLVE(name)                                                                  \
    runtime.api.name =                                                                             \
        reinterpret_cast<decltype(runtime.api.name)>(::dlsym(library.get(), "NDIlib_" #name));     \
    if (!runtime.api.name)                                                                         \
        missing += (missing.empty() ? "" : ", ") + std::string("NDIlib"                            \
                                                               "_" #name);
    TESSALY_NDI_FUNCTIONS(TESSALY_NDI_RESOLVE)
#undef TESSALY_NDI_RESOLVE
    if (!missing.empty()) {
        *why = "lacks " + missing;
        return std::nullopt;
    }
    if (!runtime.api.initialize()) {
        *why = runtime.api.is_supported_CPU() ? "does not initialise"
                                              : "does not initialise (unsupported CPU)";
        return std::nullopt;
    }
    runtime.path = LoadedPath(library.get(), candidate);
    runtime.version = LastWord(runtime.api.version());
    runtime.library = std::move(library);
    return runtime;
}

} // namespace

std::optional<VendorRuntime> LoadVendorRuntime(const std::vector<std::string>& candidates,
                                               std::string* problems) {
    std::string all;
    for (const auto& candidate : candidates) {
        std::string why;
        if (auto runtime = TryLoad(candidate, &why)) return runtime;
        all += (all.empty() ? "" : "\n") + candidate + ": " + why;
    }
    if (problems) *problems = all;
    return std::nullopt;
}

} // namespace tessaly::ndi
