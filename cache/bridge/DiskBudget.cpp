/*
 * Limits the disk space SQLite uses by registering a file system of its own that wraps an existing
 * one. Opening a file puts a counting wrapper in front of the platform's file; writes and
 * shared-memory growth reserve bytes first and answer SQLITE_FULL past the limit, while truncating
 * and deleting give bytes back afterwards. Named files share one size per path across all their
 * open handles, and temporary files carry their own. The mutex guards these sizes and their
 * running total, and is released before a write is handed on to the platform.
 */
#include "cache/bridge/DiskBudget.h"

#include "cache/bridge/Utf8Path.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnholt {

// SQLite allocates this block and knows it only as a sqlite3_file, so base must stay the first
// member for the casts to hold. The platform's own file object lies behind it in the same block.
struct DiskBudget::File {
    sqlite3_file base;
    DiskBudget* budget;
    // The path of a counted named file (SQLite keeps it until the file
    // closes); nullptr for a temporary file, counted in own_size.
    const char* path;
    // False for a main database file when the budget does not count every file; its calls then
    // pass through uncounted.
    bool counted;
    std::int64_t own_size;
};

// The methods of a counted file: each hands the call on to the platform's
// file behind it.
class DiskBudgetFiles {
public:
    // Rounded up to a multiple of 16 to keep the platform's file object aligned: a 40-byte File
    // puts it at offset 48.
    static constexpr std::size_t kRealOffset = (sizeof(DiskBudget::File) + 15) & ~std::size_t(15);

    static sqlite3_file* real(sqlite3_file* file)
    {
        return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    }
    static DiskBudget::File& counted(sqlite3_file* file) { return *reinterpret_cast<DiskBudget::File*>(file); }
    static const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *real(file)->pMethods; }

    // The caller must hold the budget's mutex, also while it uses the reference.
    static std::int64_t& size(DiskBudget::File& file)
    {
        return file.path ? file.budget->named(file.path).size : file.own_size;
    }

    // Closing a named file keeps its size in the total, because its bytes stay on disk until it is
    // deleted. A temporary file's bytes are given back here, as no path remains to count them
    // under.
    static int close(sqlite3_file* file)
    {
        DiskBudget::File& self = counted(file);
        if (self.counted) {
            std::lock_guard lock(self.budget->m_mutex);
            if (self.path)
                --self.budget->named(self.path).opens;
            else
                self.budget->shrink(self.own_size, 0);
        }
        return real_methods(file).xClose(real(file));
    }

    // What counts is how far the write reaches, not how much it writes: in a file of 8192 bytes,
    // 4096 bytes at offset 4096 cost nothing, while the same at offset 8192 cost 4096. The room is
    // taken before the write, so two writers cannot both use the last of it.
    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        DiskBudget::File& self = counted(file);
        if (self.counted) {
            std::lock_guard lock(self.budget->m_mutex);
            if (!self.budget->grow(size(self), offset + amount))
                return SQLITE_FULL;
        }
        return real_methods(file).xWrite(real(file), data, amount, offset);
    }

    static int truncate(sqlite3_file* file, sqlite3_int64 to)
    {
        const int rc = real_methods(file).xTruncate(real(file), to);
        DiskBudget::File& self = counted(file);
        // Room is given back only once the platform has really cut the file.
        if (rc == SQLITE_OK && self.counted) {
            std::lock_guard lock(self.budget->m_mutex);
            self.budget->shrink(size(self), to);
        }
        return rc;
    }

    static int file_control(sqlite3_file* file, int op, void* argument)
    {
        // A size hint grows a file without writing it; counted files grow
        // only by their writes.
        if (op == SQLITE_FCNTL_SIZE_HINT && counted(file).counted)
            return SQLITE_OK;
        return real_methods(file).xFileControl(real(file), op, argument);
    }

    static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
    {
        return real_methods(f).xRead(real(f), data, amount, offset);
    }
    static int sync(sqlite3_file* f, int flags) { return real_methods(f).xSync(real(f), flags); }
    static int file_size(sqlite3_file* f, sqlite3_int64* size) { return real_methods(f).xFileSize(real(f), size); }
    static int lock(sqlite3_file* f, int level) { return real_methods(f).xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) { return real_methods(f).xUnlock(real(f), level); }
    static int reserved(sqlite3_file* f, int* out) { return real_methods(f).xCheckReservedLock(real(f), out); }
    static int sector_size(sqlite3_file* f) { return real_methods(f).xSectorSize(real(f)); }
    static int characteristics(sqlite3_file* f) { return real_methods(f).xDeviceCharacteristics(real(f)); }
    static int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out)
    {
        // The shared memory of a database's log is a file beside it too.
        DiskBudget::File& self = counted(f);
        // Regions are numbered from 0, so mapping region 1 of 32768 bytes needs a file of 65536.
        // Without extend the call asks for no growth, so there is nothing to reserve.
        if (extend && self.counted && self.path) {
            std::lock_guard lock(self.budget->m_mutex);
            if (!self.budget->grow(self.budget->named(std::string(self.path) + "-shm").size,
                    static_cast<std::int64_t>(region + 1) * size))
                return SQLITE_FULL;
        }
        return real_methods(f).xShmMap(real(f), region, size, extend, out);
    }
    static int shm_lock(sqlite3_file* f, int offset, int n, int flags)
    {
        return real_methods(f).xShmLock(real(f), offset, n, flags);
    }
    static void shm_barrier(sqlite3_file* f) { real_methods(f).xShmBarrier(real(f)); }
    static int shm_unmap(sqlite3_file* f, int remove)
    {
        const int rc = real_methods(f).xShmUnmap(real(f), remove);
        DiskBudget::File& self = counted(f);
        // Without the remove flag the shared-memory file stays on disk, and so does its count.
        if (rc == SQLITE_OK && remove && self.counted && self.path) {
            std::lock_guard lock(self.budget->m_mutex);
            self.budget->shrink(self.budget->named(std::string(self.path) + "-shm").size, 0);
        }
        return rc;
    }
    static int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
    {
        return real_methods(f).xFetch(real(f), offset, amount, out);
    }
    static int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
    {
        return real_methods(f).xUnfetch(real(f), offset, page);
    }

    // The methods of each version: a file offers only what the platform's
    // file behind it has (SQLite asks for the shared-memory and mapping
    // calls by the version alone).
    static constexpr sqlite3_io_methods with_version(int version)
    {
        return { version, close, read, write, truncate, sync, file_size, lock, unlock, reserved, file_control,
            sector_size, characteristics, version >= 2 ? shm_map : nullptr, version >= 2 ? shm_lock : nullptr,
            version >= 2 ? shm_barrier : nullptr, version >= 2 ? shm_unmap : nullptr, version >= 3 ? fetch : nullptr,
            version >= 3 ? unfetch : nullptr };
    }
    static const sqlite3_io_methods kMethods[3];
    // A version above 3 gets the table for version 3, the newest one whose methods are wrapped
    // here.
    static const sqlite3_io_methods* methods_over(const sqlite3_io_methods& base)
    {
        return &kMethods[std::clamp(base.iVersion, 1, 3) - 1];
    }
};

// Built at compile time, so the tables are ready even for a budget constructed during static
// initialization.
constinit const sqlite3_io_methods DiskBudgetFiles::kMethods[3] = { with_version(1), with_version(2), with_version(3) };

// SQLite finds a file system by name, so each budget takes a number of its own and several can be
// registered at once. A null base_vfs selects SQLite's default one.
DiskBudget::DiskBudget(std::int64_t limit, Counts counts, const char* base_vfs)
    : m_limit(limit)
    , m_counts(counts)
    , m_name([] {
        static std::atomic<unsigned> next = 0;
        return "varnholt-budget-" + std::to_string(next++);
    }())
    , m_base(sqlite3_vfs_find(base_vfs))
{
    if (!m_base || m_base->iVersion < 1)
        throw std::runtime_error("no file system for SQLite");
    // The copy keeps the base's functions for all that is not replaced below.
    m_vfs = *m_base;
    // SQLite allocates this many bytes per open file: the wrapper with its padding, then the
    // base's file object.
    m_vfs.szOsFile = static_cast<int>(DiskBudgetFiles::kRealOffset) + m_base->szOsFile;
    // SQLite keeps pointers to this name and to m_vfs, so neither may move or change while
    // registered.
    m_vfs.zName = m_name.c_str();
    m_vfs.pAppData = this;
    m_vfs.pNext = nullptr;
    m_vfs.xOpen = open;
    m_vfs.xDelete = remove;
    // The 0 keeps it from becoming the default; a connection must ask for it by name.
    sqlite3_vfs_register(&m_vfs, 0);
}

// Connections using this budget must be closed by now, since their files point back to it.
DiskBudget::~DiskBudget()
{
    sqlite3_vfs_unregister(&m_vfs);
}

std::int64_t DiskBudget::used() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

DiskBudget& DiskBudget::of(sqlite3_vfs* vfs)
{
    return *static_cast<DiskBudget*>(vfs->pAppData);
}

int DiskBudget::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    DiskBudget& self = of(vfs);
    File& wrapper = DiskBudgetFiles::counted(file);
    const bool counted = self.m_counts == Counts::every_file || (flags & SQLITE_OPEN_MAIN_DB) == 0;
    // The methods stay null until the open has succeeded, as SQLite would call close on a file
    // that has them.
    wrapper = File { { nullptr }, &self, nullptr, counted, 0 };
    const int rc = self.m_base->xOpen(self.m_base, name, DiskBudgetFiles::real(file), flags, out_flags);
    if (rc != SQLITE_OK || !DiskBudgetFiles::real(file)->pMethods) {
        // SQLite closes nothing that failed to open.
        if (DiskBudgetFiles::real(file)->pMethods)
            DiskBudgetFiles::real(file)->pMethods->xClose(DiskBudgetFiles::real(file));
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    wrapper.base.pMethods = DiskBudgetFiles::methods_over(*DiskBudgetFiles::real(file)->pMethods);
    if (wrapper.counted && name) {
        wrapper.path = name;
        sqlite3_int64 size = 0;
        const bool sized
            = DiskBudgetFiles::real_methods(file).xFileSize(DiskBudgetFiles::real(file), &size) == SQLITE_OK;
        std::lock_guard lock(self.m_mutex);
        // While other handles are open, only a larger size on disk is taken over: writes are
        // counted before they happen, so the disk may lag behind the count. No limit applies here;
        // a file already too large still opens, and only its further growth is refused.
        Named& known = self.named(name);
        // A file nobody has open is counted as it is on disk now.
        if (sized && (known.opens == 0 || size > known.size)) {
            self.m_used += size - known.size;
            known.size = size;
        }
        ++known.opens;
    }
    return SQLITE_OK;
}

int DiskBudget::remove(sqlite3_vfs* vfs, const char* name, int sync_dir)
{
    DiskBudget& self = of(vfs);
    const int rc = self.m_base->xDelete(self.m_base, name, sync_dir);
    // A file that was already missing takes no room either, so its count is cleared as well.
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_DELETE_NOENT) {
        std::lock_guard lock(self.m_mutex);
        if (const auto found = self.m_named.find(std::string_view(name)); found != self.m_named.end()) {
            self.m_used -= found->second.size;
            found->second.size = 0;
            // An entry with open handles stays at size 0, because close still has to lower its
            // opens.
            if (found->second.opens == 0)
                self.m_named.erase(found);
        }
    }
    return rc;
}

// Brings the count in line with the folder's files. The disk is read before the lock is taken, so
// writers do not wait for the listing. Files with an open handle keep their running count; the
// others are dropped and counted afresh, which also forgets those deleted by other means.
void DiskBudget::count_folder(const std::filesystem::path& dir)
{
    // SQLite names files by their full path, links resolved.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(dir, error);
    if (error)
        return;
    std::vector<std::pair<std::string, std::int64_t>> on_disk;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored))
            on_disk.emplace_back(utf8_text(entry.path()), static_cast<std::int64_t>(entry.file_size(ignored)));
    }
    std::lock_guard lock(m_mutex);
    for (auto it = m_named.begin(); it != m_named.end();) {
        if (it->second.opens == 0) {
            m_used -= it->second.size;
            it = m_named.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [path, size] : on_disk) {
        Named& known = named(path);
        // Entries without handles were erased above, so this one is new with size 0 and the whole
        // size is added.
        if (known.opens == 0) {
            m_used += size;
            known.size = size;
        }
    }
}

// The caller holds the mutex. An unknown path gets an entry of size 0 with no handles.
DiskBudget::Named& DiskBudget::named(std::string_view path)
{
    // Found without a copy of the path: this runs at every write of the log.
    if (const auto found = m_named.find(path); found != m_named.end())
        return found->second;
    return m_named.emplace(std::string(path), Named {}).first->second;
}

// Moves size and total together, or neither on refusal. With a limit of 100 and 90 used, growing a
// file from 20 to 30 just fits, while 35 would make 105 and is refused.
bool DiskBudget::grow(std::int64_t& size, std::int64_t end)
{
    if (end <= size)
        return true;
    if (m_used + (end - size) > m_limit)
        return false;
    m_used += end - size;
    size = end;
    return true;
}

// An end at or past the current size changes nothing, so this can never raise the total.
void DiskBudget::shrink(std::int64_t& size, std::int64_t end)
{
    if (end >= size)
        return;
    m_used -= size - end;
    size = end;
}

} // namespace varnholt
