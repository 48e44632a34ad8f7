/*
 * Reads the command line from left to right into Options and throws UsageError at the first
 * argument it cannot accept. Checks that involve more than one flag, or a missing one, wait until
 * the loop is done, so the order of flags does not matter.
 */
#include "devbackend/src/Options.h"

#include <charconv>

namespace varnholt::devbackend {

namespace {

// from_chars accepts no leading space or plus sign and reports overflow through `ec`. The check on
// `end` refuses trailing text: "80x" stops after 80, short of the end.
long parse_number(std::string_view flag, std::string_view text, long min, long max)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw UsageError(std::string(flag) + " needs a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

} // namespace

Options parse_options(const std::vector<std::string_view>& args)
{
    Options options;
    // Needed because 0 is a valid port and also the default, so the value cannot show whether the
    // flag was given.
    bool have_port = false;
    bool have_db = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        // Advances `i`, so the loop does not read the value as a flag. It takes whatever comes
        // next: in "--port --db" the text "--db" becomes the port and fails as a number.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= args.size())
                throw UsageError(std::string(flag) + " needs a value");
            return args[++i];
        };
        if (flag == "--help" || flag == "-h") {
            options.help = true;
        } else if (flag == "--port") {
            options.port = static_cast<int>(parse_number(flag, value(), 0, 65535));
            have_port = true;
        } else if (flag == "--db") {
            const std::string_view path = value();
            if (path.empty())
                throw UsageError("--db needs a file name");
            options.database = path;
            have_db = true;
        } else if (flag == "--seed") {
            const std::string_view kind = value();
            if (kind != "demo")
                throw UsageError("--seed knows only 'demo', not '" + std::string(kind) + "'");
            options.seed_demo = true;
        } else if (flag == "--demo-size") {
            options.demo_size = static_cast<int>(parse_number(flag, value(), 0, 100000));
        } else if (flag == "--faults") {
            options.faults = true;
        } else if (flag == "--job-step-ms") {
            options.job_step = std::chrono::milliseconds(parse_number(flag, value(), 1, 60000));
        } else {
            throw UsageError("unknown argument '" + std::string(flag) + "'");
        }
    }
    // Help works without the required flags, but an unknown argument has already thrown by now.
    if (options.help)
        return options;
    if (!have_port)
        throw UsageError("--port is required");
    if (!have_db)
        throw UsageError("--db is required");
    // An explicit --demo-size 0 equals the default and passes without --seed.
    if (options.demo_size > 0 && !options.seed_demo)
        throw UsageError("--demo-size needs --seed demo");
    return options;
}

std::string usage_text()
{
    return "usage: varnholt-devbackend --port N --db FILE [--seed demo [--demo-size N]] [--faults]\n"
           "  --port N      loopback port to listen on (0 picks a free one)\n"
           "  --db FILE     SQLite database file, created if missing\n"
           "  --seed demo   add the demo organisation and operator unless present\n"
           "  --demo-size N with the demo, N more open errors and finished jobs\n"
           "  --faults      enable the fault controls at /__faults (tests only)\n";
}

} // namespace varnholt::devbackend
