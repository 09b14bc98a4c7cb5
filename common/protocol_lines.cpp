// SPDX-License-Identifier: Apache-2.0
#include "common/protocol_lines.h"

#include <cstdio>

namespace tessaly {
namespace {

// "%.2d" is what "%0.2d" means for integers (the zero flag is ignored once a precision is
// given); spelling it this way keeps -Wformat quiet. Negative and wide values come out as
// printf writes them, e.g. "-01" or "123".
std::string FormatTwoNumbers(const char* format, int first, int second) {
    char buffer[kReplyBufferSize];
    int n = std::snprintf(buffer, sizeof buffer, format, first, second);
    if (n < 0) return {};
    std::size_t len = static_cast<std::size_t>(n);
    if (len > sizeof buffer - 1) len = sizeof buffer - 1;
    return std::string(buffer, len);
}

} // namespace

std::string FormatAlertLine(int state) {
    return FormatTwoNumbers("AM %.2dx%.2d\r\n\r\n", state, 0);
}

std::string FormatIdLine(int instance) {
    return FormatTwoNumbers("ID %.2d %.2d\r\n\r\n", instance, 1);
}

} // namespace tessaly
