// The compiled-in window icon shows exactly the pixels of icons/icon-32.png.
#include "host/app/WindowIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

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

} // namespace
} // namespace varnholt
