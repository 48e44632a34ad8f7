#pragma once

#include "host/dispatch/CallLane.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

// The bounds SQLite works under in this program, in one place: the module's
// connections and the fuzz target both take them from here, so the fuzzer
// runs under what ships.
namespace varnholt::sql_limits {

// The largest string or blob a statement may build, and the largest `select`
// answer the host holds before sending it.
inline constexpr std::size_t kMaxValueBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxSelectBytes = kMaxValueBytes;
// The memory of the `select` answers all calls are building at once. A
// blob's byte is sent as two to four bytes but held as a JSON value of 16,
// so the largest answer of zeros alone holds 144 MiB.
inline constexpr std::size_t kMaxAnswerBytesInFlight = 16 * kMaxSelectBytes;
// Statement texts longer than this run once and are not kept prepared: a
// megabyte of SQL prepares to tens of megabytes of program.
inline constexpr std::size_t kMaxCachedStatementBytes = 4096;
// The instructions of one statement's program. SQLite looks at the clock
// and at interrupts only where its program jumps, so a jump-free run of
// instructions over values of the largest size (tens of milliseconds each:
// a number read from a 16 MiB text, a 16 MiB JSON text parsed) goes on
// unchecked. This bound keeps such a run to a few seconds past the
// deadline; the console's statements take at most 42.
inline constexpr int kMaxProgramInstructions = 96;
// All one database keeps on disk: a quarter for its write-ahead log and
// temporary files, the rest for the file itself. The log must hold a whole
// transaction and grows while a reader keeps an old snapshot.
inline constexpr std::int64_t kMaxDatabaseBytes = 256 * 1024 * 1024;
constexpr std::int64_t log_and_temp_bytes(std::int64_t max_database_bytes)
{
    return max_database_bytes / 4;
}
// All the configuration folder keeps on disk, across runs and under any
// names: every database with its log and temporary files, and the copies
// moved aside. The console's own database fits whole with its log's share
// to spare, for a fresh file beside the newest copy aside.
inline constexpr std::int64_t kMaxFolderBytes = 320 * 1024 * 1024;
static_assert(kMaxFolderBytes >= kMaxDatabaseBytes + log_and_temp_bytes(kMaxDatabaseBytes));
// What the log keeps after a checkpoint.
inline constexpr std::int64_t kMaxJournalBytes = 16 * 1024 * 1024;
// All that SQLite may allocate in the process; a statement past it fails
// with "out of memory" instead of growing the host.
inline constexpr std::int64_t kHeapLimitBytes = 256 * 1024 * 1024;

// The host's memory, whatever the page sends at once: SQLite's heap, the
// answers being held, the arguments the dispatcher's lanes hold, and an
// allowance for the process's own (code, the window toolkit, threads'
// stacks), which is what the three budgets leave of it.
inline constexpr std::int64_t kHostMemoryBytes = 768 * 1024 * 1024;
inline constexpr std::int64_t kProcessOwnBytes = 64 * 1024 * 1024;
static_assert(kHeapLimitBytes + std::int64_t { kMaxAnswerBytesInFlight } + std::int64_t { kMaxArgumentBytesInFlight }
        + kProcessOwnBytes
    <= kHostMemoryBytes);

// Sets the process-wide bound (the heap limit). Idempotent.
void apply_process_limits();
// Sets the bounds of one connection: value and statement lengths, no
// tokenizer pointers, the file's size and the log's. Call before the
// authorizer is installed. Answers SQLite's result code.
int apply_connection_limits(sqlite3* db, std::int64_t max_database_bytes = kMaxDatabaseBytes);

} // namespace varnholt::sql_limits
