// SPDX-License-Identifier: Apache-2.0
#include "meter/settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::meter {

namespace {

constexpr std::array<uint8_t, 8> kSignature = {'K', 'R', 'V', 'H', 'L', 'Q', 'S', '1'};
constexpr std::size_t kIdentTextBytes = kIdentTextUnits * 2;
// The last unit of the text block is kept for the terminator.
constexpr std::size_t kMaxIdentChars = kIdentTextUnits - 1;

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (data may be lost).
    bool Close() {
        if (fd_ < 0) return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// The temporary file of a save: removed unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// Reads exactly item.size() bytes unless the file ends or fails first.
bool ReadWholeItem(int fd, std::span<uint8_t> item) {
    std::size_t done = 0;
    while (done < item.size()) {
        const ssize_t n = ::read(fd, item.data() + done, item.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void SyncFolder(const std::filesystem::path& folder) {
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    UniqueFd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
}

// The hidden name of a save's temporary file: ".NAME." and six characters of mkostemp.
std::string TempLeafPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".";
}
constexpr std::size_t kTempSuffixLength = 6;

// Whether the user's file (if any) may be replaced. One that is read-only, not writable
// by us, or not a regular file (a folder, a pipe, a device) is the user's choice: it is
// kept as it is, as a program writing in place would have to.
bool MayReplace(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return false;
    UniqueFd probe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return probe.Valid();
}

// A save killed between creating its temporary file and the rename leaves the file
// behind; only this file's own ones are removed (other meters save other files).
void RemoveStaleTempFiles(const std::filesystem::path& path) {
    if (!path.has_filename()) return;
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    const std::string prefix = TempLeafPrefix(path);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kTempSuffixLength || !name.starts_with(prefix)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::getuid())
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

SettingsMessage SaveMessage(const char* text) {
    return {text, "Save File"};
}
SettingsMessage LoadMessage(const char* text) {
    return {text, "Load File"};
}

} // namespace

bool WriteWholeItem(int fd, SaveStep, std::span<const uint8_t> item) {
    std::size_t done = 0;
    while (done < item.size()) {
        const ssize_t n = ::write(fd, item.data() + done, item.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<SettingsMessage> SaveSettingsFile(const std::filesystem::path& path,
                                                const SettingsBlock& block,
                                                const std::u16string& identText,
                                                IdentFileText& identFileText,
                                                const ItemWriter& writer) {
    if (path.empty() || !path.has_filename()) return std::nullopt;
    if (!MayReplace(path)) return std::nullopt; // as a file that cannot be created
    // Hidden and unique, in the same folder so that rename() replaces the old file in
    // one step. mkostemp creates it with mode 0600.
    std::string leaf = TempLeafPrefix(path) + std::string(kTempSuffixLength, 'X');
    std::string tempName = (path.parent_path() / leaf).string();
    UniqueFd file(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!file.Valid()) return std::nullopt; // as a file that cannot be created: nothing, no message
    TempFile temp(tempName);

    if (!writer(file.Get(), SaveStep::Signature, kSignature))
        return SaveMessage("Problem initiating file save");
    if (!writer(file.Get(), SaveStep::Block, block.Encode()))
        return SaveMessage("Problem occurred - config data not saved");

    // The text and its terminator go into the run's buffer; units after the terminator
    // keep what the buffer held.
    const std::size_t length = std::min({identText.size(), identText.find(u'\0'), kMaxIdentChars});
    std::copy_n(identText.begin(), length, identFileText.begin());
    identFileText[length] = u'\0';
    std::array<uint8_t, kIdentTextBytes> text{};
    for (std::size_t i = 0; i < kIdentTextUnits; ++i) {
        text[2 * i] = static_cast<uint8_t>(identFileText[i]);
        text[2 * i + 1] = static_cast<uint8_t>(identFileText[i] >> 8);
    }
    if (!writer(file.Get(), SaveStep::Text, text))
        return SaveMessage("Problem occurred - NDI alert text not saved");

    if (::fsync(file.Get()) != 0 || !file.Close() || ::rename(tempName.c_str(), path.c_str()) != 0)
        return SaveMessage("Problem occurred - config data not saved");
    temp.Keep();
    SyncFolder(path.parent_path());
    return std::nullopt;
}

SettingsLoad LoadSettingsFile(const std::filesystem::path& path, IdentFileText& identFileText) {
    SettingsLoad result;
    if (path.empty()) return result;
    RemoveStaleTempFiles(path);
    // Never waits: a pipe or a device in the file's place would hold the window thread
    // in open() or read(). Anything but a regular file is taken as no file.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) return result; // first run: the defaults stay, no message
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;

    std::array<uint8_t, kSignature.size()> signature{};
    if (!ReadWholeItem(file.Get(), signature) || signature != kSignature) {
        result.message = LoadMessage("Unrecognised file type");
        return result;
    }
    std::array<uint8_t, kSettingsBlockSize> block{};
    if (!ReadWholeItem(file.Get(), block)) {
        result.message = LoadMessage("Something went wrong reading data");
        return result;
    }
    result.block = SettingsBlock::Decode(block);

    std::array<uint8_t, kIdentTextBytes> text{};
    if (!ReadWholeItem(file.Get(), text)) {
        result.message = LoadMessage("Something went wrong reading NDI alert text");
        return result;
    }
    for (std::size_t i = 0; i < kIdentTextUnits; ++i)
        identFileText[i] = static_cast<char16_t>(text[2 * i] | (text[2 * i + 1] << 8));
    std::u16string ident;
    for (std::size_t i = 0; i < kMaxIdentChars && identFileText[i] != u'\0'; ++i)
        ident.push_back(identFileText[i]);
    result.identText = std::move(ident);
    return result;
}

} // namespace tessaly::meter
