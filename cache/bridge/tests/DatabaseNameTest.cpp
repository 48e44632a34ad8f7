/*
 * Runs windows_reads_as_other over a table of file names, each paired with the answer expected,
 * and prints the name when an answer differs.
 */
#include "cache/bridge/DatabaseName.h"

#include <gtest/gtest.h>

#include <utility>

namespace varnholt {
namespace {

TEST(WindowsFileNames, NamesTheFileSystemReadsAsSomethingElseAreKnown)
{
    // Several false rows are near misses: com10 has a digit too many, COM has none, and my~cache
    // has no digit after its tilde, unlike x~2. The bytes C2 B9 and C2 B3 are superscript one and
    // three in UTF-8.
    const std::pair<const char*, bool> names[] = {
        { "varnholt.db", false },
        { "com10.db", false },
        { "COM.db", false },
        { "console.db", false },
        { "nul-cache.db", false },
        { "my~cache.db", false },
        { "a.b.c", false },
        { "CON", true },
        { "con.db", true },
        { "Nul.txt", true },
        { "NUL.tar.gz", true },
        { "aux", true },
        { "PRN.db", true },
        { "COM1", true },
        { "com9.db", true },
        { "LPT3.x", true },
        { "COM\xC2\xB9.db", true },
        { "lpt\xC2\xB3", true },
        { "CONIN$", true },
        { "conout$.db", true },
        { "CON .db", true },
        { "varnholt.", true },
        { "varnholt.db ", true },
        { "VARNHO~1.DB", true },
        { "x~2", true },
    };
    for (const auto& [name, refused] : names)
        EXPECT_EQ(windows_reads_as_other(name), refused) << name;
}

} // namespace
} // namespace varnholt
