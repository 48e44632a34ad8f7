/*
 * Finds embedded files by key and unpacks them. A lookup normalises the path, puts "/" in front,
 * scans the entries in order and decompresses the match into a new vector. The table holds only a
 * span, so the entries must outlive it.
 */
#include "host/content/ContentTable.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace varnholt {

ContentTable::ContentTable(std::span<const ContentEntry> entries)
    : m_entries(entries)
{
}

const ContentEntry* ContentTable::find(std::string_view key) const
{
    for (const auto& entry : m_entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> ContentTable::lookup(std::string_view path) const
{
    // Appended, not prefixed: GCC 12 at -O3 reports a false -Wrestrict inside
    // std::string for `"/" + std::string`.
    std::string key = "/";
    key += normalise_content_path(path);
    const auto* entry = find(key);
    if (!entry)
        return std::nullopt;
    return decompress_entry(*entry);
}

std::string normalise_content_path(std::string_view path)
{
    std::string result;
    std::size_t start = 0;
    // The `<=` lets an empty path or a trailing separator make one last pass with an empty
    // segment, which is dropped: "//a/./b/" gives "a/b".
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        auto segment = path.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            if (!result.empty())
                result += '/';
            result += segment;
        }
        start = end + 1;
    }
    return result;
}

std::vector<std::uint8_t> decompress_entry(const ContentEntry& entry)
{
    std::vector<std::uint8_t> plain(entry.plain_size);
    // `decoded` goes in as the room available and comes back as the bytes written, so longer data
    // fails in the decoder and shorter data fails the size check.
    std::size_t decoded = plain.size();
    const auto result
        = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded, plain.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size)
        throw std::runtime_error("embedded file " + std::string(entry.key) + " does not decompress");
    return plain;
}

} // namespace varnholt
