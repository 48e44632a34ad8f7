#pragma once

#include <sqlite3.h>

#include <optional>
#include <span>
#include <string_view>

namespace varnholt {

// What the page's statements may do on one connection, as SQLite's
// authorizer. It keeps them to the connection's own file and to plain tables
// and indexes, lets pragmas on a short list through, and admits only the
// functions whose work grows in step with their input: SQLite calls a
// function inside one step of the program, where neither the deadline nor
// an interrupt reaches it.
//
// Each admitted function comes with what one call may cost on a value of
// the largest size (16 MiB), so that a statement is measured before it runs.
//
// The object is the authorizer's user data, so what it learns while a
// statement prepares belongs to its connection. Used by one thread at a
// time, like the connection.
class StatementAuthorizer {
public:
    struct Function {
        const char* name;
        // The most one call takes on a 16 MiB argument, in milliseconds,
        // with room for a slower machine than the one it was measured on.
        int cost_ms;
    };
    // SQLite looks at the clock only where a program jumps back, so every
    // function call between two such places runs unchecked: their costs
    // together stay under this, which keeps a statement's answer within the
    // deadline and two seconds.
    static constexpr int kMaxCostBetweenChecksMs = 1000;

    static std::span<const Function> admitted_functions();
    // The cost of a call of `name`, or nothing when it is not admitted.
    static std::optional<int> cost_ms(std::string_view name);

    StatementAuthorizer() = default;
    StatementAuthorizer(const StatementAuthorizer&) = delete;
    StatementAuthorizer& operator=(const StatementAuthorizer&) = delete;

    // Puts this object in charge of `db`; it must outlive the handle's use.
    void install(sqlite3* db);

    // Around the connection's own preparing of a statement.
    void begin_prepare();
    void end_prepare();
    // Whether the statement last prepared was an allowed pragma, whose
    // program is SQLite's own.
    bool prepared_pragma() const { return m_pragma; }

    // Around stepping a statement. SQLite prepares a kept statement again by
    // itself when the schema has changed; while running, that is refused,
    // so the caller prepares the text anew where its program is measured.
    void begin_run();
    void end_run();
    // Whether a second preparing was refused since begin_run.
    bool refused_reprepare() const { return m_refused_reprepare; }

private:
    enum class Phase { Idle, Preparing, Running };

    static int callback(void* self, int action, const char* first, const char* second, const char*, const char*);
    int decide(int action, const char* first, const char* second);
    // The answer for `action` whatever the phase.
    int decide_alone(int action, const char* first, const char* second);

    Phase m_phase = Phase::Idle;
    bool m_pragma = false;
    bool m_refused_reprepare = false;
};

} // namespace varnholt
