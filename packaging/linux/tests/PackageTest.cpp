// The Debian package as an operator gets it: unpacked into a temporary root
// (nothing is installed on the machine), its files and control fields read,
// checked by lintian, and the unpacked program started on a virtual display
// (run under xvfb-run).
// GoogleTest comes in before X11, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "tests/support/RunningProgram.h"
#include "tests/support/XWindows.h"

#include <glib.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varnholt::testing::RunningProgram;
using varnholt::testing::TempHome;
using varnholt::testing::XWindows;

// Fixed for good: it names the desktop entry, the icons and the window class.
constexpr const char* kAppId = "com.varnholt.desktop";
const std::vector<int> kIconSizes { 16, 24, 32, 48, 64, 256 };

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command)
{
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    std::size_t count;
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        result.output.append(buffer.data(), count);
    const int status = pclose(pipe.release());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// "Field: value" lines, continuation lines folded into the value.
std::map<std::string, std::string> parse_control(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == ' ' && !last.empty()) {
            fields[last] += "\n" + line;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        last = line.substr(0, colon);
        fields[last] = line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' ' ? 1 : 0));
    }
    return fields;
}

struct Entry {
    std::string mode;
    std::string owner;
};

// Regular files of `dpkg-deb -c`'s listing, by path, with mode and owner.
std::map<std::string, Entry> parse_listing(const std::string& text)
{
    std::map<std::string, Entry> files;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        if (!(fields >> mode >> owner >> size >> date >> time >> path) || mode.front() != '-')
            continue;
        files[path.substr(path.starts_with("./") ? 1 : 0)] = { mode, owner };
    }
    return files;
}

std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 24> header {};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    auto big_endian = [&](std::size_t at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16
            | std::uint32_t(header[at + 2]) << 8 | header[at + 3];
    };
    // The IHDR chunk follows the 8-byte signature and its own 8-byte head.
    return { big_endian(16), big_endian(20) };
}

std::string icon_path(int size)
{
    const auto side = std::to_string(size);
    return "/usr/share/icons/hicolor/" + side + "x" + side + "/apps/" + kAppId + ".png";
}

class PackageTest : public ::testing::Test {
protected:
    // Unpacks the package once for all cases; a failure fails each of them.
    static void SetUpTestSuite()
    {
        if (!fs::exists(VARNHOLT_PACKAGE)) {
            s_failure = std::string(VARNHOLT_PACKAGE) + " is missing; scripts/test.sh builds it";
            return;
        }
        s_root = std::make_unique<TempHome>();
        const std::string package = quoted(VARNHOLT_PACKAGE);
        const auto extracted = run("dpkg-deb -x " + package + " " + quoted(root()));
        const auto control = run("dpkg-deb -f " + package);
        const auto listing = run("dpkg-deb -c " + package);
        for (const auto* result : { &extracted, &control, &listing }) {
            if (result->status != 0)
                s_failure += result->output;
        }
        s_control = parse_control(control.output);
        s_files = parse_listing(listing.output);
    }
    static void TearDownTestSuite() { s_root.reset(); }

    void SetUp() override { ASSERT_EQ(s_failure, ""); }

    static fs::path root() { return s_root->path(); }
    static fs::path desktop_entry() { return root() / "usr/share/applications" / (std::string(kAppId) + ".desktop"); }

    // A key of the desktop entry's main group, as the desktop reads it.
    static std::string entry_value(const char* key)
    {
        std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> file(g_key_file_new(), g_key_file_free);
        if (!g_key_file_load_from_file(file.get(), desktop_entry().c_str(), G_KEY_FILE_NONE, nullptr))
            return {};
        std::unique_ptr<char, void (*)(gpointer)> value(
            g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr), g_free);
        return value ? value.get() : "";
    }

    static inline std::string s_failure;
    static inline std::unique_ptr<TempHome> s_root;
    static inline std::map<std::string, std::string> s_control;
    static inline std::map<std::string, Entry> s_files;
};

TEST_F(PackageTest, HoldsTheProgramItsExtensionAndItsDesktopIntegrationOnly)
{
    const std::string id = kAppId;
    std::map<std::string, std::string> expected {
        { "/usr/bin/varnholt", "-rwxr-xr-x" },
        { "/usr/share/applications/" + id + ".desktop", "-rw-r--r--" },
        { "/usr/share/metainfo/" + id + ".metainfo.xml", "-rw-r--r--" },
        { "/usr/share/doc/varnholt/copyright", "-rw-r--r--" },
        { "/usr/share/doc/varnholt/changelog.gz", "-rw-r--r--" },
        { "/usr/share/man/man1/varnholt.1.gz", "-rw-r--r--" },
        // The web-process extension, where the program looks for it: <bin>/../lib/varnholt/web-extensions.
        { "/usr/lib/varnholt/web-extensions/libvarnholt_page_channel.so", "-rw-r--r--" },
    };
    for (const int size : kIconSizes)
        expected[icon_path(size)] = "-rw-r--r--";

    std::set<std::string> paths;
    for (const auto& [path, entry] : s_files) {
        paths.insert(path);
        EXPECT_EQ(entry.owner, "root/root") << path;
        if (expected.contains(path)) {
            EXPECT_EQ(entry.mode, expected.at(path)) << path;
        }
    }
    std::set<std::string> wanted;
    for (const auto& [path, mode] : expected)
        wanted.insert(path);
    // Nothing else: no development backend, test tool or build tool.
    EXPECT_EQ(paths, wanted);

    for (const int size : kIconSizes) {
        const auto side = static_cast<std::uint32_t>(size);
        EXPECT_EQ(png_size(root() / icon_path(size).substr(1)), std::make_pair(side, side)) << size;
    }
}

TEST_F(PackageTest, ControlFieldsNameWhatTheProgramNeeds)
{
    EXPECT_EQ(s_control["Package"], "varnholt");
    EXPECT_EQ(s_control["Version"], VARNHOLT_VERSION);
    EXPECT_EQ(s_control["Architecture"], VARNHOLT_PACKAGE_ARCHITECTURE);
    EXPECT_FALSE(s_control["Maintainer"].empty());
    EXPECT_FALSE(s_control["Description"].empty());
    EXPECT_EQ(s_control["Recommends"], "gnome-keyring");

    // Versioned by dpkg-shlibdeps from the libraries the executable links.
    const auto& depends = s_control["Depends"];
    for (const char* library : { "libc6", "libstdc++6", "libglib2.0-0", "libgtk-3-0", "libwebkit2gtk-4.1-0",
             "libsecret-1-0", "libsodium23", "libsqlite3-0", "libbrotli1" })
        EXPECT_NE(depends.find(std::string(library) + " (>= "), std::string::npos) << library << " in " << depends;
    // Programs the web view's sandbox runs, which no library links.
    for (const char* program : { "bubblewrap", "xdg-dbus-proxy" })
        EXPECT_NE((", " + depends + ",").find(", " + std::string(program) + ","), std::string::npos)
            << program << " in " << depends;
}

// Debian's own checker: an error or a warning fails, informational tags do
// not. An override belongs in the package, with a comment saying why.
TEST_F(PackageTest, DebiansCheckerFindsNoErrorOrWarning)
{
    const auto lintian = run(std::string(VARNHOLT_LINTIAN) + " --fail-on error,warning " + quoted(VARNHOLT_PACKAGE));
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    std::istringstream lines(lintian.output);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

// The release build is hardened as Debian's own packages are: the checker's
// informational tags name a binary built without fortified calls, immediate
// binding, read-only relocations, stack protector or position independence.
TEST_F(PackageTest, ExecutablesCarryDebiansHardening)
{
    const auto lintian = run(std::string(VARNHOLT_LINTIAN) + " -I " + quoted(VARNHOLT_PACKAGE));
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    std::istringstream lines(lintian.output);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_EQ(line.find(" hardening-"), std::string::npos) << line;
}

// The shipped changelog is the one that named this release.
TEST_F(PackageTest, ChangelogTopEntryIsThePackagesVersion)
{
    const auto changelog = root() / "usr/share/doc/varnholt/changelog.gz";
    const auto version = run("zcat " + quoted(changelog) + " | dpkg-parsechangelog -l - -S Version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, std::string(VARNHOLT_VERSION) + "\n");
}

TEST_F(PackageTest, DesktopEntryIconsAndMetadataNameTheApplicationId)
{
    EXPECT_EQ(entry_value("Name"), "Varnholt");
    EXPECT_EQ(entry_value("Icon"), kAppId);
    EXPECT_EQ(entry_value("StartupWMClass"), kAppId);
    const auto exec = entry_value("Exec");
    EXPECT_TRUE(fs::is_regular_file(root() / "usr/bin" / exec)) << exec;

    std::ifstream in(root() / "usr/share/metainfo" / (std::string(kAppId) + ".metainfo.xml"));
    const std::string metainfo { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    for (const auto& part : { "<id>" + std::string(kAppId) + "</id>",
             "<launchable type=\"desktop-id\">" + std::string(kAppId) + ".desktop</launchable>",
             "<release version=\"" + std::string(VARNHOLT_VERSION) + "\"" })
        EXPECT_NE(metainfo.find(part), std::string::npos) << part;
}

TEST_F(PackageTest, UnpackedProgramStartsToTheSignInScreen)
{
    XWindows x;
    ASSERT_NE(x.display(), nullptr) << "needs a display: run under xvfb-run";
    TempHome home;
    RunningProgram program((root() / "usr/bin/varnholt").string(), {}, {}, home);

    const Window window = x.find_main_window(program.pid(), 60s);
    ASSERT_NE(window, 0u) << "no window titled Varnholt";
    // The class the desktop groups the window by is the one its entry names.
    const auto wm_class = entry_value("StartupWMClass");
    EXPECT_EQ(x.class_hint(window), std::make_pair(wm_class, wm_class));

    // The page is the sign-in screen once its solid accent-blue button (about
    // 360 x 38 pixels, #0a6fe8) shows without the dashboard's deep-blue
    // (#0e3070) sidebar; the restoring screen has the accent only in a small
    // spinner. The cache database exists once the console, served from the
    // executable, has reached the host through the command bridge.
    const auto database = home.path() / "config" / kAppId / "varnholt.db";
    std::uint64_t accent = 0;
    std::uint64_t sidebar = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool signed_out = false;
    while (!signed_out && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        accent = x.count_pixels(window, 0x0a6fe8);
        sidebar = x.count_pixels(window, 0x0e3070);
        signed_out = accent >= 6000 && sidebar < 20000 && fs::exists(database);
    }
    EXPECT_TRUE(signed_out) << "accent pixels " << accent << ", sidebar pixels " << sidebar << ", database "
                            << (fs::exists(database) ? "present" : "missing");

    x.request_close(window);
    EXPECT_EQ(program.wait_exit(30s), 0);
}

} // namespace
