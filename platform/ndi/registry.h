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

// $XDG_RUNTIME_DIR/tessaly-ndi, else /tmp/tessaly-ndi-UID; created private when missing.
// Empty if no safe folder can be had (a folder that is not ours, or a link).
std::string RegistryFolder();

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
