/*
 * Pins that drawing goes without the dmabuf renderer for each pairing of the two flags except
 * false with true, and that a GPU counts as usable once its directory holds renderD128.
 */
#include "host/platform/linux/DmabufRenderer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace varnholt::platform {
namespace {

TEST(DmabufRenderer, OffOnX11AndWhereNoGpuCanDraw)
{
    EXPECT_TRUE(draw_without_dmabuf_renderer(true, false));
    EXPECT_TRUE(draw_without_dmabuf_renderer(true, true));
    EXPECT_TRUE(draw_without_dmabuf_renderer(false, false));
    EXPECT_FALSE(draw_without_dmabuf_renderer(false, true));
}

TEST(DmabufRenderer, OnlyARenderNodeCountsAsAGpu)
{
    testing::TempDir dri("dri");
    EXPECT_FALSE(gpu_render_node_usable(dri.path() / "missing"));
    EXPECT_FALSE(gpu_render_node_usable(dri.path()));
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // check.
    std::ofstream(dri.path() / "card0").put('\0');
    EXPECT_FALSE(gpu_render_node_usable(dri.path())) << "a primary node is not what the engine renders through";
    std::ofstream(dri.path() / "renderD128").put('\0');
    EXPECT_TRUE(gpu_render_node_usable(dri.path()));
}

} // namespace
} // namespace varnholt::platform
