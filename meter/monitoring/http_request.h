// SPDX-License-Identifier: Apache-2.0
// The head of an HTTP/1.x request read from a client, with hard limits: the status
// answers need no body, so a request that announces one is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::meter::net {

inline constexpr size_t kMaxRequestHead = 8192;

struct HttpRequest {
    std::string method;
    std::string path;                                         // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;   // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers; // names lower-case
    int minorVersion = 1;

    const std::string* Query(std::string_view name) const;
};

struct HeadParse {
    enum class Result { NeedMore, Done, Error } result = Result::NeedMore;
    int status = 0;      // for Error: 400, 413, 431, 501 or 505
    std::string message; // for Error
    HttpRequest request; // for Done
};

// `bytes` is everything received so far; a head longer than `maxHead` is an error.
HeadParse ParseRequestHead(std::string_view bytes, size_t maxHead = kMaxRequestHead);

} // namespace tessaly::meter::net
