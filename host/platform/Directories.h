#pragma once

#include <filesystem>

namespace varnholt::platform {

// The application identifier; it names both per-user directories and must
// never change, or saved sessions and caches are no longer found.
inline constexpr const char* kApplicationId = VARNHOLT_APP_ID;

// Per-user application configuration directory (holds the cache database).
// Not created here: its users create it when they first need it.
std::filesystem::path config_dir();
// Per-user local data directory (holds the web view's profile).
std::filesystem::path local_data_dir();

} // namespace varnholt::platform
