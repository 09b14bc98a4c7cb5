// SPDX-License-Identifier: Apache-2.0
#include "platform/ndi/vendor_library.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>

#include "platform/ndi/runtime_probe.h"

namespace tessaly::ndi {

// Picks the first usable NDI library and loads it into this process. FindVendorRuntime walks the
// candidates in order and has ProbeVendorLibrary try each before TryLoad may open it, resolve its
// functions and initialise it here. The first success ends the search. Failures are noted in
// problems, while libraries that were found but refused also go into rejected, and their paths are
// handed to the later probes.
void LibraryCloser::operator()(void* handle) const {
    if (handle) ::dlclose(handle);
}

std::vector<std::string> VendorLibraryCandidates() {
    std::vector<std::string> candidates;
    for (auto [variable, file] : {std::pair{"NDI_RUNTIME_DIR_V6", "libndi.so.6"},
                                  std::pair{"NDI_RUNTIME_DIR_V5", "libndi.so.5"}}) {
        const char* dir = std::getenv(variable);
        // An unset or empty variable adds no candidate; otherwise the path would start at the root
        // directory.
        if (dir && *dir) candidates.push_back(std::string(dir) + "/" + file);
    }
    // Names without a slash make dlopen search the linker's own paths, unlike the full paths
    // above.
    for (const char* name : {"libndi.so.6", "libndi.so.5", "libndi.so"})
        candidates.emplace_back(name);
    return candidates;
}

std::string ResolveVendorApi(void* library, NdiApi* api) {
    // All or nothing: a library of another version that lacks one function would fail
    // later, in the middle of a session.
    std::string missing;
// Carries on after a failed lookup, so the message names every absent function and not just the
// first.
#define TESSALY_NDI_RESOLVE(name)                                                                  \
    api->name = reinterpret_cast<decltype(api->name)>(::dlsym(library, "NDIlib_" #name));          \
    if (!api->name)                                                                                \
        missing += (missing.empty() ? "" : ", ") + std::string("NDIlib"                            \
                                                               "_" #name);
    TESSALY_NDI_FUNCTIONS(TESSALY_NDI_RESOLVE)
#undef TESSALY_NDI_RESOLVE
    return missing;
}

std::string LoadedLibraryPath(void* library, const std::string& asked) {
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
    return asked;
}

namespace {

std::string LastWord(const char* text) {
    if (!text) return {};
    std::string s(text);
    // Trailing blanks are dropped first, so "NDI 6.1 \n" gives "6.1". For a single word start is
    // npos, and end - npos wraps round to end + 1, which is that word's length.
    size_t end = s.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return {};
    size_t start = s.find_last_of(" \t", end);
    return s.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// Loads one candidate that passed its trial; nothing, with the reason in *why, unless it
// is usable here too.
std::optional<VendorRuntime> TryLoad(const std::string& candidate, std::string* why) {
    ::dlerror();
    // RTLD_NOW makes unresolved function symbols fail here and not at their first call. The early
    // returns below close the library through its handle.
    LibraryHandle library(::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* error = ::dlerror();
        *why = error ? error : "cannot be loaded";
        return std::nullopt;
    }
    VendorRuntime runtime;
    if (std::string missing = ResolveVendorApi(library.get(), &runtime.api); !missing.empty()) {
        *why = "lacks " + missing;
        return std::nullopt;
    }
    if (!runtime.api.initialize()) {
        *why = runtime.api.is_supported_CPU() ? "does not initialise"
                                              : "does not initialise (unsupported CPU)";
        return std::nullopt;
    }
    runtime.path = LoadedLibraryPath(library.get(), candidate);
    runtime.version = LastWord(runtime.api.version());
    // Moved last because the path lookup above still needs the handle. The pointers in api stay
    // valid only while this handle keeps the library open.
    runtime.library = std::move(library);
    return runtime;
}

} // namespace

VendorSearch FindVendorRuntime(const std::vector<std::string>& candidates) {
    VendorSearch search;
    std::vector<std::string> rejectedPaths;
    auto note = [&](const std::string& candidate, const std::string& why) {
        search.problems += (search.problems.empty() ? "" : "\n") + candidate + ": " + why;
    };
    auto reject = [&](const std::string& path, const std::string& why) {
        search.rejected.push_back(path + ": " + why);
        // With an error_code, canonical reports failure without throwing, and the path is then
        // kept as given. Otherwise links are followed, so two names for one file yield the same
        // entry.
        std::error_code error;
        auto canonical = std::filesystem::canonical(path, error);
        rejectedPaths.push_back(error ? path : canonical.string());
    };
    using Verdict = ProbeResult::Verdict;
    for (const auto& candidate : candidates) {
        const ProbeResult probe = ProbeVendorLibrary(candidate, rejectedPaths);
        const std::string& path = probe.path.empty() ? candidate : probe.path;
        switch (probe.verdict) {
        // With no library there is nothing to reject, so only problems mentions it.
        case Verdict::Absent:
            note(candidate, probe.why);
            continue;
        case Verdict::Repeated:
            note(candidate, "the same library as above (" + path + ")");
            continue;
        case Verdict::Rejected:
            note(candidate, probe.why);
            reject(path, probe.why);
            continue;
        // This break leaves only the switch and goes on to TryLoad, whereas the continues above
        // move to the next candidate.
        case Verdict::Usable:
            break;
        }
        std::string why;
        if (auto runtime = TryLoad(candidate, &why)) {
            search.runtime = std::move(runtime);
            return search;
        }
        note(candidate, why);
        // Passing the probe is not enough: a library that fails in this process is rejected as
        // well, and the search goes on.
        reject(path, why);
    }
    return search;
}

} // namespace tessaly::ndi
