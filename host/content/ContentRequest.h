#pragma once

#include "host/content/ContentTable.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnholt {

// The answer to one request for the content origin, ready for any platform's
// web view to send back.
struct ContentResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Works out the answer from the requested address alone. Every address gets
// a file: one that names none gets the entry page.
ContentResponse answer_content_request(const ContentTable& table, std::string_view address);

// The type of `body` served for `path`: its leading bytes first (PNG, HTML),
// then the extension of `path`.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> body);

} // namespace varnholt
