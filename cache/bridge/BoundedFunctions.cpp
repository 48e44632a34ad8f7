#include "cache/bridge/BoundedFunctions.h"

#include "cache/bridge/Connection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnholt {
namespace {

// Counts work and asks the connection whether to go on once per this many
// units: the clock costs tens of nanoseconds, a unit about one.
constexpr std::size_t kUnitsPerLook = std::size_t(1) << 16;

class Budget {
public:
    explicit Budget(sqlite3_context* context)
        : m_connection(*static_cast<Connection*>(sqlite3_user_data(context)))
    {
    }

    // False once the statement must stop.
    bool spend(std::size_t units)
    {
        m_spent += units;
        if (m_spent < kUnitsPerLook)
            return true;
        m_spent = 0;
        return !m_connection.must_stop();
    }

private:
    Connection& m_connection;
    std::size_t m_spent = 0;
};

// The statement then fails as interrupted (or as timed out, which the
// connection tells apart).
void stopped(sqlite3_context* context)
{
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
}

// A text as SQLite hands it to LIKE and GLOB: up to its first NUL.
std::string_view c_text(const unsigned char* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// One character the way SQLite reads it for matching: a lead byte and every
// continuation byte after it; what is no proper character reads as U+FFFD.
// 0 at the end.
std::uint32_t read_char(std::string_view text, std::size_t& at)
{
    if (at >= text.size())
        return 0;
    std::uint32_t c = static_cast<unsigned char>(text[at++]);
    if (c < 0xC0)
        return c;
    c = c < 0xE0 ? c & 0x1F : c < 0xF0 ? c & 0x0F : c < 0xF8 ? c & 0x07 : c < 0xFC ? c & 0x03 : c < 0xFE ? c & 0x01 : 0;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        c = (c << 6) + (static_cast<unsigned char>(text[at++]) & 0x3F);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
        c = 0xFFFD;
    return c;
}

// A pattern as a list of steps that each match one character, but for the
// stars. Matching is the usual scan that returns to the last star, at most
// (pattern length) x (text length) comparisons.
struct Step {
    enum Kind { Star, Any, Literal, Set, Never } kind;
    std::uint32_t c = 0;
    bool invert = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {};
};

struct Syntax {
    std::uint32_t all; // 0: none
    std::uint32_t one; // 0: none
    std::uint32_t escape; // LIKE: the escape character; GLOB: '['; 0: none
    bool glob;
};

// What follows the '[' of a GLOB set.
Step compile_set(std::string_view pattern, std::size_t& at)
{
    Step set { Step::Set };
    std::uint32_t prior = 0;
    std::uint32_t c = read_char(pattern, at);
    if (c == '^') {
        set.invert = true;
        c = read_char(pattern, at);
    }
    if (c == ']') {
        set.ranges.emplace_back(c, c);
        c = read_char(pattern, at);
    }
    while (c != 0 && c != ']') {
        if (c == '-' && at < pattern.size() && pattern[at] != ']' && prior > 0) {
            c = read_char(pattern, at);
            set.ranges.emplace_back(prior, c);
            prior = 0;
        } else {
            set.ranges.emplace_back(c, c);
            prior = c;
        }
        c = read_char(pattern, at);
    }
    // An open set matches nothing.
    if (c == 0)
        return Step { Step::Never };
    return set;
}

std::vector<Step> compile(std::string_view pattern, const Syntax& syntax)
{
    std::vector<Step> steps;
    std::size_t at = 0;
    while (std::uint32_t c = read_char(pattern, at)) {
        if (c == syntax.all) {
            if (steps.empty() || steps.back().kind != Step::Star)
                steps.push_back({ Step::Star });
        } else if (c == syntax.one) {
            steps.push_back({ Step::Any });
        } else if (c == syntax.escape && syntax.glob) {
            steps.push_back(compile_set(pattern, at));
        } else if (c == syntax.escape) {
            // An escape at the very end leaves nothing that could match.
            const std::uint32_t escaped = read_char(pattern, at);
            steps.push_back(escaped ? Step { Step::Literal, escaped } : Step { Step::Never });
        } else {
            steps.push_back({ Step::Literal, c });
        }
    }
    return steps;
}

bool ascii_equal_ignoring_case(std::uint32_t a, std::uint32_t b)
{
    const auto lower = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a < 0x80 && b < 0x80 && lower(a) == lower(b);
}

bool matches(const Step& step, std::uint32_t c, bool no_case)
{
    switch (step.kind) {
    case Step::Any:
        return true;
    case Step::Literal:
        return step.c == c || (no_case && ascii_equal_ignoring_case(step.c, c));
    case Step::Set: {
        bool seen = false;
        for (const auto& [low, high] : step.ranges)
            seen = seen || (c >= low && c <= high);
        return seen != step.invert;
    }
    case Step::Star:
    case Step::Never:
        break;
    }
    return false;
}

// 1 or 0, or -1 when the statement must stop first.
int match(const std::vector<Step>& steps, std::string_view text, bool no_case, Budget& budget)
{
    std::size_t at = 0; // in the text
    std::size_t step = 0;
    std::size_t star = steps.size(); // none yet
    std::size_t resume = 0; // where the text resumes after the last star
    while (at < text.size()) {
        if (!budget.spend(1))
            return -1;
        if (step < steps.size() && steps[step].kind == Step::Star) {
            star = step++;
            resume = at;
            continue;
        }
        std::size_t next = at;
        const std::uint32_t c = read_char(text, next);
        if (step < steps.size() && matches(steps[step], c, no_case)) {
            at = next;
            ++step;
            continue;
        }
        if (star == steps.size())
            return 0;
        // The last star takes one more character.
        read_char(text, resume);
        at = resume;
        step = star + 1;
    }
    while (step < steps.size() && steps[step].kind == Step::Star)
        ++step;
    return step == steps.size() ? 1 : 0;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t length = 0;
    for (std::size_t at = 0; read_char(text, at) != 0;)
        ++length;
    return length;
}

// like(pattern, text[, escape]) and glob(pattern, text).
void pattern_function(sqlite3_context* context, int argc, sqlite3_value** argv, Syntax syntax)
{
    // As the library was built: some builds never match blobs.
    static const bool blobs_never_match = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    if (blobs_never_match
        && (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
        sqlite3_result_int(context, 0);
        return;
    }
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    if (sqlite3_value_bytes(argv[0])
        > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    if (argc == 3) {
        const std::string_view escape = c_text(sqlite3_value_text(argv[2]));
        if (!sqlite3_value_text(argv[2]))
            return;
        if (utf8_length(escape) != 1) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        std::size_t at = 0;
        syntax.escape = read_char(escape, at);
        // The escape character is no wildcard.
        if (syntax.escape == syntax.all)
            syntax.all = 0;
        if (syntax.escape == syntax.one)
            syntax.one = 0;
    }
    if (!pattern || !text)
        return;
    Budget budget(context);
    const int result = match(compile(c_text(pattern), syntax), c_text(text), !syntax.glob, budget);
    if (result < 0)
        return stopped(context);
    sqlite3_result_int(context, result);
}

void like(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    pattern_function(context, argc, argv, { '%', '_', 0, false });
}

void glob(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    pattern_function(context, argc, argv, { '*', '?', '[', true });
}

// Whether `needle` starts at `at` of `haystack`, compared in slices so the
// budget is asked between them.
int starts_at(std::string_view haystack, std::size_t at, std::string_view needle, Budget& budget)
{
    constexpr std::size_t kSlice = 4096;
    for (std::size_t done = 0; done < needle.size(); done += kSlice) {
        const std::size_t length = std::min(kSlice, needle.size() - done);
        if (!budget.spend(length / 64 + 1))
            return -1;
        if (std::memcmp(haystack.data() + at + done, needle.data() + done, length) != 0)
            return 0;
    }
    return 1;
}

std::string_view bytes_of(const void* data, int size)
{
    return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

// instr(haystack, needle): the 1-based character (for blobs: byte) position
// of the first occurrence, 0 for none; texts are searched at character
// starts only.
void instr(sqlite3_context* context, int, sqlite3_value** argv)
{
    const int haystack_type = sqlite3_value_type(argv[0]);
    const int needle_type = sqlite3_value_type(argv[1]);
    if (haystack_type == SQLITE_NULL || needle_type == SQLITE_NULL)
        return;
    const bool blobs = haystack_type == SQLITE_BLOB && needle_type == SQLITE_BLOB;
    const void* haystack_data = blobs ? sqlite3_value_blob(argv[0]) : sqlite3_value_text(argv[0]);
    const std::string_view haystack = bytes_of(haystack_data, sqlite3_value_bytes(argv[0]));
    const void* needle_data = blobs ? sqlite3_value_blob(argv[1]) : sqlite3_value_text(argv[1]);
    const std::string_view needle = bytes_of(needle_data, sqlite3_value_bytes(argv[1]));
    if (needle.empty()) {
        if (!needle_data && sqlite3_value_bytes(argv[1]) > 0)
            return sqlite3_result_error_nomem(context);
        return sqlite3_result_int(context, 1);
    }
    if (!needle_data || (!haystack.empty() && !haystack_data))
        return sqlite3_result_error_nomem(context);

    Budget budget(context);
    sqlite3_int64 position = 1;
    std::size_t at = 0;
    while (needle.size() <= haystack.size() - at) {
        if (!budget.spend(1))
            return stopped(context);
        if (haystack[at] == needle[0]) {
            const int found = starts_at(haystack, at, needle, budget);
            if (found < 0)
                return stopped(context);
            if (found)
                return sqlite3_result_int64(context, position);
        }
        ++position;
        do
            ++at;
        while (!blobs && at < haystack.size() && (static_cast<unsigned char>(haystack[at]) & 0xC0) == 0x80);
    }
    sqlite3_result_int(context, 0);
}

// replace(text, pattern, replacement), byte by byte; an empty pattern (or
// one that starts with NUL) leaves the text as it is.
void replace(sqlite3_context* context, int, sqlite3_value** argv)
{
    const unsigned char* text_data = sqlite3_value_text(argv[0]);
    if (!text_data)
        return;
    const std::string_view text = bytes_of(text_data, sqlite3_value_bytes(argv[0]));
    const unsigned char* pattern_data = sqlite3_value_text(argv[1]);
    if (!pattern_data)
        return;
    if (pattern_data[0] == 0)
        return sqlite3_result_value(context, argv[0]);
    const std::string_view pattern = bytes_of(pattern_data, sqlite3_value_bytes(argv[1]));
    const unsigned char* replacement_data = sqlite3_value_text(argv[2]);
    if (!replacement_data)
        return;
    const std::string_view replacement = bytes_of(replacement_data, sqlite3_value_bytes(argv[2]));

    const auto limit
        = static_cast<std::size_t>(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
    Budget budget(context);
    std::string out;
    std::size_t at = 0;
    while (pattern.size() <= text.size() - at) {
        if (!budget.spend(1))
            return stopped(context);
        int found = 0;
        if (text[at] == pattern[0] && (found = starts_at(text, at, pattern, budget)) < 0)
            return stopped(context);
        if (found) {
            out.append(replacement);
            at += pattern.size();
        } else {
            out.push_back(text[at++]);
        }
        if (out.size() > limit)
            return sqlite3_result_error_toobig(context);
    }
    out.append(text.substr(std::min(at, text.size())));
    if (out.size() > limit)
        return sqlite3_result_error_toobig(context);
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// trim, ltrim and rtrim with a set of characters: SQLite compares each end
// with every character of the set in turn; here each end is looked up once
// per distinct character length. The first character of the set that fits
// wins, as in SQLite, since one may be a prefix of another.
enum Ends { kLeft = 1, kRight = 2 };

void trim_set(sqlite3_context* context, sqlite3_value** argv, int ends)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    const unsigned char* text_data = sqlite3_value_text(argv[0]);
    if (!text_data)
        return;
    std::string_view text = bytes_of(text_data, sqlite3_value_bytes(argv[0]));
    const unsigned char* set_data = sqlite3_value_text(argv[1]);
    if (!set_data)
        return;

    // Each character of the set as SQLite splits it (a lead byte and the
    // continuation bytes after it; its length kept in one byte) with its
    // place in the set: single bytes in a table, longer ones by length.
    constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
    std::array<std::size_t, 256> single;
    single.fill(kAbsent);
    std::vector<std::pair<std::size_t, std::unordered_map<std::string_view, std::size_t>>> by_length;
    const std::string_view set = c_text(set_data);
    Budget budget(context);
    std::size_t place = 0;
    for (std::size_t at = 0; at < set.size(); ++place) {
        const std::size_t start = at++;
        if (static_cast<unsigned char>(set[start]) >= 0xC0)
            while (at < set.size() && (static_cast<unsigned char>(set[at]) & 0xC0) == 0x80)
                ++at;
        const std::size_t length = static_cast<std::uint8_t>(at - start);
        if (!budget.spend(1))
            return stopped(context);
        if (length == 1) {
            std::size_t& slot = single[static_cast<unsigned char>(set[start])];
            slot = std::min(slot, place);
            continue;
        }
        auto group = std::find_if(by_length.begin(), by_length.end(), [&](const auto& g) { return g.first == length; });
        if (group == by_length.end())
            group = by_length.insert(by_length.end(), { length, {} });
        group->second.emplace(set.substr(start, length), place);
    }
    const bool any = place > 0;
    // The length of the set's first character found at one end, or 0.
    const auto found_at = [&](bool left) {
        const std::size_t byte_place = single[static_cast<unsigned char>(left ? text.front() : text.back())];
        std::size_t best_place = byte_place;
        std::size_t best_length = byte_place == kAbsent ? 0 : 1;
        for (const auto& [length, characters] : by_length) {
            if (length == 0 || length > text.size())
                continue;
            const auto hit = characters.find(left ? text.substr(0, length) : text.substr(text.size() - length));
            if (hit != characters.end() && hit->second < best_place) {
                best_place = hit->second;
                best_length = length;
            }
        }
        return best_length;
    };
    if (any) {
        for (const bool left : { true, false }) {
            if (!(ends & (left ? kLeft : kRight)))
                continue;
            while (!text.empty()) {
                if (!budget.spend(by_length.size() + 1))
                    return stopped(context);
                const std::size_t length = found_at(left);
                if (length == 0)
                    break;
                left ? text.remove_prefix(length) : text.remove_suffix(length);
            }
        }
    }
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void trim(sqlite3_context* context, int, sqlite3_value** argv)
{
    trim_set(context, argv, kLeft | kRight);
}

void ltrim(sqlite3_context* context, int, sqlite3_value** argv)
{
    trim_set(context, argv, kLeft);
}

void rtrim(sqlite3_context* context, int, sqlite3_value** argv)
{
    trim_set(context, argv, kRight);
}

} // namespace

int register_bounded_functions(Connection& connection)
{
    struct Function {
        const char* name;
        int arguments;
        void (*body)(sqlite3_context*, int, sqlite3_value**);
    };
    static constexpr Function kFunctions[] = {
        { "like", 2, like },
        { "like", 3, like },
        { "glob", 2, glob },
        { "instr", 2, instr },
        { "replace", 3, replace },
        { "trim", 2, trim },
        { "ltrim", 2, ltrim },
        { "rtrim", 2, rtrim },
    };
    for (const Function& function : kFunctions) {
        const int rc = sqlite3_create_function_v2(connection.handle(), function.name, function.arguments,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, &connection, function.body, nullptr, nullptr,
            nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

} // namespace varnholt
