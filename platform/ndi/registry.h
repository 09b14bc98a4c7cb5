// SPDX-License-Identifier: Apache-2.0
// The machine's list of running senders: one small file per sender in a per-user
// folder, locked for as long as the sender lives. A file whose lock nobody holds belongs
// to a sender whose process has gone, and is ignored and removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ndi/unique_fd.h"

namespace tessaly::ndi {

struct RegistryEntry {
    std::string fullName;
    std::string address; // host:port
};

// $XDG_RUNTIME_DIR/tessaly-ndi, else /tmp/tessaly-ndi-UID, else (when another user has
// taken that name, or it is open to others) ~/.cache/tessaly-ndi-HOST; created private
// when missing. Empty if no safe folder can be had (a folder that is not ours, or a
// link). Says on standard error when it cannot use the folder in /tmp.
std::string RegistryFolder();

// Empty while the usual folder is used; else a few words for the About box, such as
// "no local sources".
std::string RegistryFolderNote();

struct RegistryFolderChoice {
    std::string folder; // empty: none
    std::string note;   // why the usual one is not used, for standard error
    std::string shortNote;
};
// The choice of RegistryFolder() from the environment's values and the shared temporary
// folder ("/tmp"), exposed for tests.
RegistryFolderChoice ChooseRegistryFolder(const char* runtimeDir, const std::string& tmp,
                                          const char* home);

// A sender's entry; removed when this object is destroyed.
class RegistryRecord {
public:
    static std::optional<RegistryRecord> Publish(const RegistryEntry& entry);
    RegistryRecord(RegistryRecord&& other) noexcept;
    RegistryRecord& operator=(RegistryRecord&&) noexcept;
    RegistryRecord(const RegistryRecord&) = delete;
    ~RegistryRecord();

private:
    RegistryRecord() = default;
    std::string path_;
    UniqueFd lock_;
};

// Every live entry, in a stable order (by file name).
std::vector<RegistryEntry> ScanRegistry();

// Entry format, exposed for tests of hostile files.
std::string EncodeRegistryEntry(const RegistryEntry& entry);
std::optional<RegistryEntry> DecodeRegistryEntry(const std::string& text);

} // namespace tessaly::ndi
