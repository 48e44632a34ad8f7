#pragma once

#include "bridge/CommandModule.h"

#include <memory>

namespace varnholt {

class UrlOpener;

// The `opener` module (`open_url`, `reveal_item_in_dir`), opening through the
// system's default handlers.
std::unique_ptr<CommandModule> make_opener_module();
// The same module opening through `opener`, so tests can record instead of launch.
std::unique_ptr<CommandModule> make_opener_module(std::shared_ptr<UrlOpener> opener);

} // namespace varnholt
