#pragma once

#include "devbackend/src/Clock.h"
#include "devbackend/src/Store.h"

#include <string_view>

namespace varnholt::devbackend {

// The demo operator signs in with the console's default sign-in texts, so a
// development build opens with working credentials already filled in.
inline constexpr std::string_view kDemoEmail = "admin@example.com";
inline constexpr std::string_view kDemoPassword = "rotate-it";

inline constexpr std::string_view kDemoOrgName = "Northwind Trading";
inline constexpr std::string_view kDemoOrgSlug = "northwind";

// Writes the demo organisation unless it is already there; true if it wrote
// it. `extra` adds that many failed jobs, each with its open error.
bool seed_demo(Store& store, TimePoint now, int extra = 0);

} // namespace varnholt::devbackend
