#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varnholt {

// What one database may keep on disk beside its file: its write-ahead log,
// a rollback journal and the temporary files its statements spill to
// (sorts, large results), counted together against `limit` bytes. A write
// that would pass it fails with SQLITE_FULL, which SQLite answers as
// "database or disk is full" and undoes as any failed write; what was
// committed stays. The database file itself is bounded by its page count.
//
// A file system of SQLite's (a VFS) over the platform's own, registered
// under a name of its own for as long as the object lives: connections
// opened with that name count their files here, temporary files included,
// since SQLite opens those through the connection's file system.
class DiskBudget {
public:
    explicit DiskBudget(std::int64_t limit);
    // Only after every connection opened with name() has closed.
    ~DiskBudget();
    DiskBudget(const DiskBudget&) = delete;
    DiskBudget& operator=(const DiskBudget&) = delete;

    const char* name() const { return m_name.c_str(); }
    // Bytes counted now, for tests.
    std::int64_t used() const;

    // Laid out at the start of each file SQLite allocates for this file
    // system; the platform's own file follows it.
    struct File;

private:
    friend class DiskBudgetFiles;
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
    static int remove(sqlite3_vfs* vfs, const char* name, int sync_dir);
    static DiskBudget& of(sqlite3_vfs* vfs);

    // Under m_mutex: a counted file of `size` bytes now ends at `end`.
    // grow answers false, changing nothing, when that passes the limit.
    bool grow(std::int64_t& size, std::int64_t end);
    void shrink(std::int64_t& size, std::int64_t end);
    std::int64_t& size_of(std::string_view path);

    const std::int64_t m_limit;
    const std::string m_name;
    sqlite3_vfs* const m_base;
    sqlite3_vfs m_vfs {};

    mutable std::mutex m_mutex;
    // Guarded by m_mutex: the bytes counted, and the sizes of the named
    // files (every connection opens the same log).
    std::int64_t m_used = 0;
    std::map<std::string, std::int64_t, std::less<>> m_named;
};

} // namespace varnholt
