#include "cache/bridge/tests/SqlModuleFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>

namespace varnholt::testing {
namespace {

using DamagedDatabaseTest = SqlModuleFixture;

std::string bytes_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A database in rollback-journal mode holding `rows` rows spread over many pages.
void write_database(const std::filesystem::path& file, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(utf8_text(file).c_str(), &db);
    std::string sql = "PRAGMA journal_mode = DELETE; create table t (a text); create index t_a on t (a);";
    for (int i = 0; i < rows; ++i)
        sql += "insert into t values (printf('%0500d', " + std::to_string(i) + "));";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string random_bytes(std::size_t size)
{
    std::mt19937 random(14);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Files in the configuration directory whose names start with `prefix`.
std::vector<std::string> files_named(const std::filesystem::path& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (utf8_text(entry.path().filename()).starts_with(prefix))
            names.push_back(utf8_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// After any load the database must be usable, in write-ahead-log mode, with
// foreign keys on.
void expect_usable(const std::function<Json(const std::string&)>& select)
{
    EXPECT_EQ(select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
    EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
}

TEST_F(DamagedDatabaseTest, ADamagedFileIsMovedAsideWithItsSideFilesAndReplaced)
{
    const auto file = config_dir / "varnholt.db";
    const struct {
        const char* name;
        std::function<void()> damage;
        int code;
    } cases[] = {
        { "a header with a bad page size",
            [&] {
                write_database(file, 40);
                std::string bytes = bytes_of(file);
                bytes[16] = 3; // page size 0x0300: not a power of two
                bytes[17] = 0;
                write_bytes(file, bytes);
            },
            SQLITE_NOTADB },
        { "pages overwritten in the middle",
            [&] {
                write_database(file, 40);
                std::string bytes = bytes_of(file);
                const std::string noise = random_bytes(4096);
                bytes.replace(4096 * 3, noise.size(), noise);
                write_bytes(file, bytes);
            },
            SQLITE_CORRUPT },
        // As a torn write or a bad disk leaves it (with the torn log below).
        { "the header and a page overwritten",
            [&] {
                write_database(file, 40);
                std::string bytes = bytes_of(file);
                bytes.replace(0, 8192, random_bytes(8192));
                bytes.replace(4096 * 3, 4096, random_bytes(4096));
                write_bytes(file, bytes);
            },
            SQLITE_NOTADB },
        // The folder holds nothing but the program's databases: whatever
        // else sits under a name the console loads is damage too.
        { "a text file", [&] { write_bytes(file, "meeting at ten\n"); }, SQLITE_NOTADB },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config_dir);
        std::filesystem::create_directories(config_dir);
        c.damage();
        write_bytes(config_dir / "varnholt.db-wal", "old log");
        write_bytes(config_dir / "varnholt.db-shm", "old index");
        const std::string damaged = bytes_of(file);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load(), kDb);
        const std::string said = ::testing::internal::GetCapturedStderr();

        // Nothing deleted: the damaged file and its side files sit beside the fresh one.
        const auto aside = files_named(config_dir, "varnholt.db.damaged-");
        ASSERT_EQ(aside.size(), 3u) << ::testing::PrintToString(aside);
        const std::string moved = aside[0];
        EXPECT_TRUE(std::regex_match(moved, std::regex(R"(varnholt\.db\.damaged-\d{8}T\d{6}Z)"))) << moved;
        EXPECT_EQ(aside[1], moved + "-shm");
        EXPECT_EQ(aside[2], moved + "-wal");
        EXPECT_EQ(bytes_of(config_dir / moved), damaged);
        EXPECT_EQ(bytes_of(config_dir / (moved + "-wal")), "old log");

        // One line that says where the old file went.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(utf8_text(config_dir / moved)), std::string::npos) << said;
        EXPECT_NE(said.find("(code: " + std::to_string(c.code)), std::string::npos) << said;

        expect_usable([&](const std::string& q) { return select(q); });
        EXPECT_EQ(select("select count(*) as n from sqlite_schema"), Json::parse(R"([{"n":0}])"));
        execute("create table session_store (id integer primary key, token text)");
        EXPECT_EQ(execute("insert into session_store values (1, 'x')").at(0), 1);
        // The next case removes the files, and Windows removes no open file.
        EXPECT_EQ(call("close", { { "db", kDb } }), true);
    }
}

// The check at load reads the file's pages, never the page's expressions:
// a CHECK constraint that calls random() or costs more memory than the host
// has must leave a sound file in place, loading start after start.
TEST_F(DamagedDatabaseTest, AFileWithThePagesExpressionsLoadsAtEveryStart)
{
    load();
    // The module now refuses to write under so costly a CHECK; a file may
    // still hold one (written by an older version, or by hand).
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(utf8_text(config_dir / "varnholt.db").c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    std::string costly = "hex(x)";
    for (int i = 1; i < 20; ++i)
        costly += ", hex(x)";
    // The writes before it have changed rows, so the insert skips the rest.
    std::string sql = "create table r (x integer check (x > 0 or random() > 0));"
                      "create table h (x, check (total_changes() > 0 or max("
        + costly + ") is not null));";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    // Rows whose CHECK holds only by chance: a check that ran it would find
    // some of them broken.
    for (int row = 0; row < 20;)
        if (sqlite3_exec(raw, "insert into r values (0)", nullptr, nullptr, nullptr) == SQLITE_OK)
            ++row;
    ASSERT_EQ(sqlite3_exec(raw, "insert into h values (zeroblob(8000000))", nullptr, nullptr, nullptr), SQLITE_OK);
    db.reset();

    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(start);
        module = make_sql_module([dir = config_dir] { return dir; }, PoolSettings {});
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(load(), kDb);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(files_named(config_dir, "varnholt.db.damaged-").empty());
        EXPECT_EQ(select("select (select count(*) from r) r, (select count(*) from h) h"),
            Json::parse(R"([{"r":20,"h":1}])"));
    }
}

TEST_F(DamagedDatabaseTest, ASoundFileKeepsItsDataAndEndsInWalMode)
{
    const auto file = config_dir / "varnholt.db";
    const struct {
        const char* name;
        std::function<void()> make;
        Json rows;
    } cases[] = {
        // An interrupted first start leaves an empty file: an empty database.
        { "empty file", [&] { write_bytes(file, ""); }, Json::parse(R"([{"n":0}])") },
        { "rollback-journal database", [&] { write_database(file, 40); }, Json::parse(R"([{"n":2}])") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config_dir);
        std::filesystem::create_directories(config_dir);
        c.make();

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load(), kDb);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        EXPECT_TRUE(files_named(config_dir, "varnholt.db.damaged-").empty());
        expect_usable([&](const std::string& q) { return select(q); });
        EXPECT_EQ(select("select count(*) as n from sqlite_schema"), c.rows);
        EXPECT_EQ(call("close", { { "db", kDb } }), true);
    }
}

} // namespace
} // namespace varnholt::testing
