/*
 * Checks that WantsSoftwareSceneGraph says yes to the names of software renderers, and no to
 * hardware ones, to an empty name and whenever the user has chosen.
 */
#include "app/RenderBackend.h"

#include <gtest/gtest.h>

TEST(RenderBackend, SoftwareRenderersAndUserChoice) {
    // The radeonsi row names LLVM too, so a match on that word alone would take a hardware driver
    // for llvmpipe.
    struct Case {
        const char* renderer;
        bool userChose;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", false, true},
        {"softpipe", false, true},
        {"Software Rasterizer", false, true},
        {"Google SwiftShader", false, true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false, false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, false},
        {"", false, false},                                  // no context could be made
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true, false},   // the environment decides
    };
    for (const Case& c : cases)
        EXPECT_EQ(WantsSoftwareSceneGraph(QString::fromLatin1(c.renderer), c.userChose), c.software)
            << c.renderer << " userChose=" << c.userChose;
}
