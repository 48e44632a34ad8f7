#include "cache/bridge/DatabaseFile.h"

#include "cache/bridge/Connection.h"
#include "cache/bridge/SqlErrors.h"
#include "cache/bridge/SqlLimits.h"
#include "cache/bridge/SqliteHandles.h"
#include "cache/bridge/Utf8Path.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace varnholt {
namespace {

// What reading the file through found wrong with it, when it is damaged.
struct Damage {
    int code;
    std::string message;
};

bool is_damage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string database_error(sqlite3* db, int code)
{
    if (!db)
        return sql_errors::database(code, sqlite3_errstr(code));
    return sql_errors::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// The first column of every row of `sql`; nullopt with `code` set on failure.
std::optional<std::vector<std::string>> column_of(sqlite3* db, const char* sql, int& code)
{
    sqlite3_stmt* raw = nullptr;
    code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    const StatementPtr statement(raw);
    if (code != SQLITE_OK)
        return std::nullopt;
    std::vector<std::string> values;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement.get(), 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    if (code != SQLITE_DONE)
        return std::nullopt;
    code = SQLITE_OK;
    return values;
}

// How long the check of a file at load may take. Past it the file is not
// judged: a sound file too large to read in time still loads.
constexpr std::chrono::seconds kCheckTimeout { 5 };

// Whether the check's answer speaks of the file's structure. Its other
// answers judge values by the page's own expressions (a generated column
// that must not be NULL), which say nothing of the file.
bool structural(const std::string& answer)
{
    return answer.starts_with("*** in database ");
}

// Reads every page of the file and puts it into write-ahead-log mode.
// Answers the damage found, or nullopt when the file is sound.
std::optional<Damage> check_and_set_wal(const std::filesystem::path& file)
{
    sqlite3* raw = nullptr;
    const int open_rc
        = sqlite3_open_v2(utf8_text(file).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    const SqlitePtr db(raw);
    if (db)
        sqlite3_extended_result_codes(db.get(), 1);
    if (open_rc != SQLITE_OK) {
        if (is_damage(open_rc))
            return Damage { open_rc, sqlite3_errmsg(db.get()) };
        throw SqlFailure(database_error(db.get(), open_rc));
    }
    sqlite3_busy_timeout(db.get(), Connection::kBusyTimeoutMs);

    // The check must not run the page's expressions: a CHECK constraint may
    // call random() (a sound file would look damaged) or cost more than the
    // host has (no start would load the file again). What it still runs
    // (generated columns) is bounded by time and by the limits of a
    // statement; such an answer is no verdict on the file.
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, static_cast<int>(sql_limits::kMaxValueBytes));
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    int code = SQLITE_OK;
    if (!column_of(db.get(), "PRAGMA ignore_check_constraints = ON", code))
        throw SqlFailure(database_error(db.get(), code));
    auto deadline = std::chrono::steady_clock::now() + kCheckTimeout;
    sqlite3_progress_handler(
        db.get(), 1,
        [](void* until) {
            return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(until) ? 1
                                                                                                                   : 0;
        },
        &deadline);

    // Opening never reads the header; a quick check reads every page, so a
    // damaged file shows here rather than in each later statement.
    const auto check = column_of(db.get(), "PRAGMA quick_check", code);
    sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
    if (!check) {
        if (is_damage(code))
            return Damage { sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()) };
        const int primary = code & 0xff;
        if (primary != SQLITE_INTERRUPT && primary != SQLITE_NOMEM && primary != SQLITE_TOOBIG)
            throw SqlFailure(database_error(db.get(), code));
    } else if (check->size() != 1 || check->front() != "ok") {
        for (const std::string& answer : *check)
            if (structural(answer))
                return Damage { SQLITE_CORRUPT, answer };
        if (check->empty())
            return Damage { SQLITE_CORRUPT, "quick check answered nothing" };
    }

    const auto mode = column_of(db.get(), "PRAGMA journal_mode", code);
    if (!mode)
        throw SqlFailure(database_error(db.get(), code));
    if (mode->size() == 1 && mode->front() == "wal")
        return std::nullopt;
    // As for a new file (Connection::create_file), another program may be
    // reading it while the mode changes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Connection::kBusyTimeoutMs);
    auto changed = column_of(db.get(), "PRAGMA journal_mode = WAL", code);
    while (!changed && (code & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        changed = column_of(db.get(), "PRAGMA journal_mode = WAL", code);
    }
    if (!changed)
        throw SqlFailure(database_error(db.get(), code));
    if (changed->size() != 1 || changed->front() != "wal")
        throw SqlFailure(sql_errors::not_wal(utf8_text(file), changed->empty() ? "" : changed->front()));
    return std::nullopt;
}

std::string utc_stamp()
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto today = floor<days>(now);
    const year_month_day date { today };
    const hh_mm_ss time { now - today };
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

bool present(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// A name beside `file` that nothing uses yet, for it or any of its side files.
std::filesystem::path aside_name(const std::filesystem::path& file)
{
    const std::string base = utf8_text(file) + ".damaged-" + utc_stamp();
    for (int n = 0;; ++n) {
        const std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
        if (!present(utf8_path(candidate)) && !present(utf8_path(candidate + "-wal"))
            && !present(utf8_path(candidate + "-shm")) && !present(utf8_path(candidate + "-journal")))
            return utf8_path(candidate);
    }
}

// `file` with a side file's suffix.
std::filesystem::path with_suffix(std::filesystem::path file, const char* suffix)
{
    file += suffix;
    return file;
}

void move(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        throw SqlFailure(sql_errors::not_moved_aside(utf8_text(from), utf8_text(to), error.message()));
}

constexpr const char* kSideFiles[] = { "-wal", "-shm", "-journal" };

// SQLite removes the side files of a file it finds damaged when its
// connection closes, and a log may hold the last good writes. So each side
// file gets a second name, under the name the file would be moved to, before
// anything opens it; only a sound file drops those names again.
class SideFileKeeper {
public:
    explicit SideFileKeeper(const std::filesystem::path& file)
        : m_file(file)
        , m_target(aside_name(file))
    {
        for (const char* side : kSideFiles) {
            const std::filesystem::path from = with_suffix(m_file, side);
            const std::filesystem::path kept = with_suffix(m_target, side);
            if (!present(from))
                continue;
            std::error_code error;
            std::filesystem::create_hard_link(from, kept, error);
            if (error)
                std::filesystem::copy_file(from, kept, error);
            // Gone meanwhile: another program that was writing the file has
            // folded or dropped it, and there is nothing left to keep.
            if (error && !present(from))
                continue;
            if (error)
                throw SqlFailure(sql_errors::not_moved_aside(utf8_text(from), utf8_text(kept), error.message()));
            m_kept.push_back(kept);
        }
    }
    SideFileKeeper(const SideFileKeeper&) = delete;
    SideFileKeeper& operator=(const SideFileKeeper&) = delete;
    // The file was sound: its side files keep (or SQLite has folded) their
    // content under their own names.
    ~SideFileKeeper()
    {
        if (m_moved)
            return;
        std::error_code ignored;
        for (const auto& kept : m_kept)
            std::filesystem::remove(kept, ignored);
    }

    // Moves the damaged file beside its kept side files; answers where.
    std::filesystem::path move_aside()
    {
        // Side files first: a log left beside a fresh database would be replayed into it.
        std::error_code ignored;
        for (const char* side : kSideFiles)
            std::filesystem::remove(with_suffix(m_file, side), ignored);
        move(m_file, m_target);
        m_moved = true;
        return m_target;
    }

private:
    std::filesystem::path m_file;
    std::filesystem::path m_target;
    std::vector<std::filesystem::path> m_kept;
    bool m_moved = false;
};

} // namespace

void prepare_database_file(const std::filesystem::path& file)
{
    if (!present(file)) {
        Connection::create_file(file);
        return;
    }
    SideFileKeeper side_files(file);
    const std::optional<Damage> damage = check_and_set_wal(file);
    if (!damage)
        return;
    const std::filesystem::path target = side_files.move_aside();
    Connection::create_file(file);
    std::cerr << sql_errors::moved_aside(utf8_text(file), damage->code, damage->message, utf8_text(target))
              << std::endl;
}

} // namespace varnholt
