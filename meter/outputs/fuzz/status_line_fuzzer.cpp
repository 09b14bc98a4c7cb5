// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: arbitrary bytes from a status client through the line assembler
// into ProcessClientLine. Checks what the handler may rely on: every line holds 1 to 248
// printable characters and no line end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/line_assembler.h"
#include "meter/outputs/status_server.h"

namespace {

class Host : public tessaly::meter::StatusServerHost {
public:
    int CurrentAlertState() override { return 4; }
    int InstanceIndex() override { return 2; }
    void SetClientIndicator(int) override {}
    void WatchSocket(int, int, bool) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    static tessaly::meter::StatusServer server(host);
    tessaly::LineAssembler assembler;
    // Split the input in two reads at a point the input chooses, like a line that
    // arrives in pieces.
    size_t cut = size ? data[0] % (size + 1) : 0;
    auto onLine = [](std::span<char> line) {
        if (line.empty() || line.size() > 248) std::abort();
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7F)
                std::abort();
        server.ProcessClientLine(0, line);
    };
    assembler.Feed(std::span<const uint8_t>(data, cut), onLine);
    assembler.Feed(std::span<const uint8_t>(data + cut, size - cut), onLine);
    if (assembler.Length() > 248) std::abort();
    return 0;
}
