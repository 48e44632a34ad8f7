// The compiled-in window icon shows exactly the pixels of icons/icon-32.png,
// and each of its other sizes those of its own image in icons/.
#include "host/app/WindowIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace varnholt {
namespace {

TEST(WindowIconTest, MatchesTheThirtyTwoPixelImage)
{
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(VARNHOLT_ICON_32_PNG, &error);
    ASSERT_NE(image, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(image), kWindowIconSide);
    ASSERT_EQ(gdk_pixbuf_get_height(image), kWindowIconSide);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(image), 4);

    const auto icon = default_window_icon_rgba();
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    int differing = 0;
    for (int y = 0; y < kWindowIconSide; ++y) {
        for (int x = 0; x < kWindowIconSide * 4; ++x)
            differing += pixels[y * stride + x] != icon[static_cast<std::size_t>(y * kWindowIconSide * 4 + x)];
    }
    EXPECT_EQ(differing, 0);
    // Not a blank array that happens to match a blank file: the corner is the
    // icon's blue, the ring's top edge white.
    EXPECT_EQ((std::array { icon[0], icon[1], icon[2], icon[3] }), (std::array<std::uint8_t, 4> { 37, 99, 235, 255 }));
    const std::size_t ring = (6 * kWindowIconSide + 16) * 4;
    EXPECT_EQ(
        (std::array { icon[ring], icon[ring + 1], icon[ring + 2] }), (std::array<std::uint8_t, 3> { 255, 255, 255 }));
    g_object_unref(image);
}

TEST(WindowIconTest, EverySizeMatchesItsImage)
{
    std::vector<int> sides;
    for (const auto& image : window_icon_images()) {
        SCOPED_TRACE(image.side);
        sides.push_back(image.side);
        const auto path = std::string(VARNHOLT_ICONS_DIR) + "/icon-" + std::to_string(image.side) + ".png";
        GError* error = nullptr;
        GdkPixbuf* file = gdk_pixbuf_new_from_file(path.c_str(), &error);
        ASSERT_NE(file, nullptr) << (error ? error->message : "");
        ASSERT_EQ(gdk_pixbuf_get_width(file), image.side);
        ASSERT_EQ(gdk_pixbuf_get_height(file), image.side);
        ASSERT_EQ(gdk_pixbuf_get_n_channels(file), 4);
        ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(image.side * image.side * 4));
        const guchar* pixels = gdk_pixbuf_read_pixels(file);
        const int stride = gdk_pixbuf_get_rowstride(file);
        int differing = 0;
        for (int y = 0; y < image.side; ++y) {
            for (int x = 0; x < image.side * 4; ++x)
                differing += pixels[y * stride + x] != image.rgba[static_cast<std::size_t>(y * image.side * 4 + x)];
        }
        EXPECT_EQ(differing, 0);
        g_object_unref(file);
    }
    // Smallest first, every image of icons/; the default icon is the same
    // pixels as the 32-pixel one.
    EXPECT_EQ(sides, (std::vector { 16, 24, 32, 48, 64, 256 }));
    const auto standard = std::find_if(window_icon_images().begin(), window_icon_images().end(),
        [](const WindowIconImage& image) { return image.side == kWindowIconSide; });
    ASSERT_NE(standard, window_icon_images().end());
    EXPECT_EQ(standard->rgba.data(), default_window_icon_rgba().data());
}

} // namespace
} // namespace varnholt
