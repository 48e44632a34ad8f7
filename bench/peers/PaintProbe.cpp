// Watches the virtual screen's framebuffer (an XWD file that Xvfb keeps
// mapped with -fbdir) until given colours cover enough of it, and prints the
// wall-clock time of that scan. The benchmark uses it to tell when a screen
// is painted, the same way for every contestant and with no driver in the
// way.
//
//   paint-probe FILE [--need RRGGBB:MIN]... [--none RRGGBB:MAX]...
//               [--watch RRGGBB]... [--interval-ms N] [--timeout-ms N]
//
// MIN and MAX count pixels of the full screen; the probe samples every second
// pixel of every second row and scales. It prints "ready" once the file is
// mapped, then "painted <ms since the epoch>" or "timeout" followed by the
// last scan's count of every colour named (a watched one is only counted, so
// that a timeout tells what the screen showed), and exits 0 or 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Every sampled pixel stands for this many pixels of the screen.
constexpr std::uint64_t kSampleWeight = 4;

// A colour and its limit. The bound is in pixels of the full screen, so it is compared with scaled
// counts; for a watched colour it stays 0 and is not read.
struct ColourRule {
    enum class Kind { AtLeast, AtMost, Watched };
    std::uint32_t rgb = 0;
    std::uint64_t bound = 0;
    Kind kind = Kind::AtLeast;
};

struct Options {
    std::string file;
    std::vector<ColourRule> rules;
    int interval_ms = 4;
    int timeout_ms = 60000;
};

// Owns the descriptor and the read-only mapping for as long as the probe scans. Copying is deleted
// because two owners would unmap and close the same file twice.
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path);
        struct stat info { };
        // mmap refuses a length of zero, so an empty file is turned away here. A constructor that
        // throws never gets its destructor run, which is why each failure path closes the
        // descriptor itself.
        if (::fstat(m_fd, &info) != 0 || info.st_size <= 0) {
            ::close(m_fd);
            throw std::runtime_error("cannot size " + path);
        }
        m_size = static_cast<std::size_t>(info.st_size);
        // MAP_SHARED lets later scans see what the X server has drawn since, without reading the
        // file again.
        void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, m_fd, 0);
        if (data == MAP_FAILED) {
            ::close(m_fd);
            throw std::runtime_error("cannot map " + path);
        }
        m_data = static_cast<const std::uint8_t*>(data);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile()
    {
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
        ::close(m_fd);
    }

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    int m_fd = -1;
    std::size_t m_size = 0;
    const std::uint8_t* m_data = nullptr;
};

// The parts of the XWD header that locate and decode the pixels.
struct Framebuffer {
    // Points into the mapping, so the MappedFile must outlive this struct.
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_line = 0;
    bool little_endian = true;
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
};

// Reads one 32-bit header field, most significant byte first whatever the pixels' own byte order.
// The index counts fields, not bytes: index 4 reads bytes 16 to 19, and 00 00 05 00 there gives
// 1280.
std::uint32_t big_endian_field(const std::uint8_t* header, int index)
{
    const std::uint8_t* p = header + 4 * index;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

Framebuffer decode_header(const MappedFile& file)
{
    constexpr std::size_t kHeaderFields = 25;
    constexpr std::size_t kColourEntrySize = 12;
    // 25 fields of 4 bytes make 100 bytes, which covers every field read below; the highest index
    // used is 19.
    if (file.size() < kHeaderFields * 4)
        throw std::runtime_error("framebuffer file too short");
    const std::uint8_t* h = file.data();
    const std::uint32_t header_size = big_endian_field(h, 0);
    const std::uint32_t bits_per_pixel = big_endian_field(h, 11);
    Framebuffer fb;
    fb.width = big_endian_field(h, 4);
    fb.height = big_endian_field(h, 5);
    fb.little_endian = big_endian_field(h, 7) == 0; // LSBFirst
    fb.bytes_per_line = big_endian_field(h, 12);
    fb.red_mask = big_endian_field(h, 14);
    fb.green_mask = big_endian_field(h, 15);
    fb.blue_mask = big_endian_field(h, 16);
    const std::uint32_t colours = big_endian_field(h, 19);
    if (bits_per_pixel != 32)
        throw std::runtime_error("the probe reads 32-bit pixels; start Xvfb with depth 24");
    // The pixels follow the header and the colour map. A header of 160 bytes with 256 colours puts
    // them at 160 + 256 * 12 = 3232.
    const std::size_t offset = header_size + std::size_t(colours) * kColourEntrySize;
    if (offset + std::size_t(fb.bytes_per_line) * fb.height > file.size())
        throw std::runtime_error("framebuffer file smaller than its header says");
    fb.pixels = h + offset;
    return fb;
}

// Gives the position of the mask's lowest set bit: 16 for 0x00ff0000. An empty mask gives 0, since
// testing mask first keeps the loop from running forever.
int shift_of(std::uint32_t mask)
{
    int shift = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Counts, for each rule, the sampled pixels of its colour.
void count_colours(const Framebuffer& fb, const std::vector<std::uint32_t>& native, std::vector<std::uint64_t>& counts)
{
    // The vector is reused between scans, so old counts must go first. It needs one entry for each
    // entry of native.
    std::fill(counts.begin(), counts.end(), 0);
    // Steps of two in both directions visit one pixel in four, which is what kSampleWeight scales
    // back; change them together. On 800 by 600 that is 400 * 300 = 120,000 samples, standing for
    // 480,000 pixels.
    for (std::uint32_t y = 0; y < fb.height; y += 2) {
        const std::uint8_t* row = fb.pixels + std::size_t(y) * fb.bytes_per_line;
        for (std::uint32_t x = 0; x < fb.width; x += 2) {
            std::uint32_t value;
            // memcpy because nothing here guarantees that the pixels start at an address aligned
            // for a 32-bit read.
            std::memcpy(&value, row + 4 * std::size_t(x), 4);
            if (!fb.little_endian)
                value = __builtin_bswap32(value);
            // The mask drops the top byte, which carries no colour at depth 24. The loop does not
            // stop at a match, so a colour named in two rules is counted for both.
            for (std::size_t i = 0; i < native.size(); ++i)
                counts[i] += (value & 0x00ffffffu) == native[i];
        }
    }
}

// Moves each 8-bit channel to where the screen keeps it, so that a scan can compare whole pixels.
// 0x3366cc is unchanged with red in the high byte of the three, and becomes 0xcc6633 when red and
// blue are swapped.
std::uint32_t to_native(const Framebuffer& fb, std::uint32_t rgb)
{
    const std::uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return ((r << shift_of(fb.red_mask)) & fb.red_mask) | ((g << shift_of(fb.green_mask)) & fb.green_mask)
        | ((b << shift_of(fb.blue_mask)) & fb.blue_mask);
}

ColourRule parse_rule(std::string_view text, ColourRule::Kind kind)
{
    const bool watched = kind == ColourRule::Kind::Watched;
    const auto colon = text.find(':');
    // Without a colon find returns npos, which also fails the test for 6. "ff8000:500" passes and
    // gives the colour 0xff8000 with a bound of 500.
    if (watched ? text.size() != 6 : colon != 6)
        throw std::runtime_error("a colour rule reads RRGGBB:COUNT (RRGGBB to watch), not " + std::string(text));
    ColourRule rule;
    rule.rgb = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(0, 6)), nullptr, 16));
    if (!watched)
        rule.bound = std::stoull(std::string(text.substr(colon + 1)));
    rule.kind = kind;
    return rule;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Advances the loop's own index, so the value taken is not parsed again as an argument.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw std::runtime_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--need")
            options.rules.push_back(parse_rule(value(), ColourRule::Kind::AtLeast));
        else if (arg == "--none")
            options.rules.push_back(parse_rule(value(), ColourRule::Kind::AtMost));
        else if (arg == "--watch")
            options.rules.push_back(parse_rule(value(), ColourRule::Kind::Watched));
        else if (arg == "--interval-ms")
            options.interval_ms = std::stoi(std::string(value()));
        else if (arg == "--timeout-ms")
            options.timeout_ms = std::stoi(std::string(value()));
        else if (options.file.empty())
            options.file = arg;
        else
            throw std::runtime_error("unknown argument " + std::string(arg));
    }
    // A rule is required because with none the first scan would count as met.
    if (options.file.empty() || options.rules.empty())
        throw std::runtime_error("usage: paint-probe FILE [--need RRGGBB:MIN]... [--none RRGGBB:MAX]...");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse_options(argc, argv);
        const MappedFile file(options.file);
        const Framebuffer fb = decode_header(file);
        std::vector<std::uint32_t> native;
        // Keeps the order of the rules: index i means the same colour in options.rules, native and
        // counts.
        for (const auto& rule : options.rules)
            native.push_back(to_native(fb, rule.rgb));
        std::vector<std::uint64_t> counts(native.size());

        std::printf("ready\n");
        // Output to a pipe is buffered, so without the flush a reader waiting for "ready" would
        // not see it yet.
        std::fflush(stdout);
        // The steady clock keeps the timeout right if the system time is changed; the printed time
        // uses the system clock because other processes can compare it with theirs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            count_colours(fb, native, counts);
            bool met = true;
            // Every rule must hold in the same scan, so the first that fails ends the check. With
            // --need 1000, 250 samples give exactly 1000 and pass, while 249 give 996 and do not.
            for (std::size_t i = 0; i < counts.size() && met; ++i) {
                const std::uint64_t pixels = counts[i] * kSampleWeight;
                switch (options.rules[i].kind) {
                case ColourRule::Kind::AtLeast:
                    met = pixels >= options.rules[i].bound;
                    break;
                case ColourRule::Kind::AtMost:
                    met = pixels <= options.rules[i].bound;
                    break;
                case ColourRule::Kind::Watched:
                    break;
                }
            }
            if (met) {
                // Taken after the scan, so it can trail the actual painting by about one interval
                // plus the scan's length.
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::printf("painted %.3f\n", std::chrono::duration<double, std::milli>(now).count());
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(options.interval_ms));
        }
        // These counts are from the last scan, already scaled to full-screen pixels; they are all
        // zero if the timeout left no time for one.
        std::printf("timeout");
        for (std::size_t i = 0; i < counts.size(); ++i)
            std::printf(" %06x=%llu", options.rules[i].rgb, static_cast<unsigned long long>(counts[i] * kSampleWeight));
        std::printf("\n");
        return 1;
    } catch (const std::exception& failure) {
        // Bad arguments and unreadable files end here with status 2, apart from the 1 of a
        // timeout. Errors thrown by the number parsing arrive here as well.
        std::fprintf(stderr, "paint-probe: %s\n", failure.what());
        return 2;
    }
}
