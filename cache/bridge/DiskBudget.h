#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace varnholt {

// Bytes on disk counted against `limit`. A write that would pass it fails
// with SQLITE_FULL, which SQLite answers as "database or disk is full" and
// undoes as any failed write; what was committed stays.
//
// A file system of SQLite's (a VFS) over another one (the platform's own
// unless named), registered under a name of its own for as long as the
// object lives: connections opened with that name count their files here,
// temporary files included, since SQLite opens those through the
// connection's file system. Budgets stack: a database's own budget over the
// folder's, so one write is held to both.
class DiskBudget {
public:
    enum class Counts {
        // A database's log, journal and temporary files; its file is bounded
        // by its page count.
        side_files,
        // Every file: for a folder of databases, together with what lies in
        // the folder that no connection has open (count_folder).
        every_file,
    };

    DiskBudget(std::int64_t limit, Counts counts, const char* base_vfs = nullptr);
    // Only after every connection opened with name() has closed.
    ~DiskBudget();
    DiskBudget(const DiskBudget&) = delete;
    DiskBudget& operator=(const DiskBudget&) = delete;

    const char* name() const { return m_name.c_str(); }
    std::int64_t limit() const { return m_limit; }
    // Bytes counted now.
    std::int64_t used() const;
    // Counts every file in `dir` that no connection of this budget has open
    // at its size on disk, and forgets closed files no longer there: what
    // earlier runs left (other databases, copies moved aside) takes room as
    // much as what this run writes.
    void count_folder(const std::filesystem::path& dir);

    // Laid out at the start of each file SQLite allocates for this file
    // system; the platform's own file follows it.
    struct File;

private:
    friend class DiskBudgetFiles;
    struct Named {
        std::int64_t size = 0;
        int opens = 0;
    };
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
    static int remove(sqlite3_vfs* vfs, const char* name, int sync_dir);
    static DiskBudget& of(sqlite3_vfs* vfs);

    // Under m_mutex: a counted file of `size` bytes now ends at `end`.
    // grow answers false, changing nothing, when that passes the limit.
    bool grow(std::int64_t& size, std::int64_t end);
    void shrink(std::int64_t& size, std::int64_t end);
    Named& named(std::string_view path);

    const std::int64_t m_limit;
    const Counts m_counts;
    const std::string m_name;
    sqlite3_vfs* const m_base;
    sqlite3_vfs m_vfs {};

    mutable std::mutex m_mutex;
    // Guarded by m_mutex: the bytes counted, and the named files (every
    // connection opens the same log), kept after they close while on disk.
    std::int64_t m_used = 0;
    std::map<std::string, Named, std::less<>> m_named;
};

} // namespace varnholt
