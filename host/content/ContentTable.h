#pragma once

#include "host/content/ContentEntry.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// Read-only view of the embedded files. Keys are compared exactly and
// case-sensitively; an entry is decompressed in full on every lookup and
// nothing is cached, so memory stays flat however often a file is served.
class ContentTable {
public:
    explicit ContentTable(std::span<const ContentEntry> entries);

    // The plain bytes of the entry named "/" + `path` after the path is
    // normalised (see normalise_content_path), or nothing.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) const;

    const ContentEntry* find(std::string_view key) const;
    std::span<const ContentEntry> entries() const { return m_entries; }

private:
    std::span<const ContentEntry> m_entries;
};

// Runs of "/" or "\" count as one separator and "." segments are dropped, the
// same on every platform. ".." is kept as a plain segment: no key contains
// one, so such a path simply names no file; the table is the whole world.
std::string normalise_content_path(std::string_view path);

// Brotli-decompresses `entry`; throws std::runtime_error if the stored bytes
// do not decode to exactly the recorded size (a broken build).
std::vector<std::uint8_t> decompress_entry(const ContentEntry& entry);

} // namespace varnholt
