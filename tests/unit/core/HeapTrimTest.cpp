#include "core/HeapTrim.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Many small blocks freed (too small for the library to return them by itself, and with every
// other one kept so the free ones cannot merge into the top of the heap) leave free memory
// in the arena; a release hands it back and leaves less free.
TEST(HeapTrim, ReleasesFreeMemoryOnlyAboveTheThreshold) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "only the GNU C library keeps free memory this way";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
#endif
#endif
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 40000; ++i) blocks.emplace_back(new char[1024]);
    for (size_t i = 0; i < blocks.size(); i += 2) blocks[i].reset();
    const size_t before = FreeHeapBytes();
    ASSERT_GT(before, 16u << 20);
    EXPECT_FALSE(ReleaseFreeHeap(size_t(1) << 40));  // far above: nothing done
    EXPECT_TRUE(ReleaseFreeHeap(8u << 20));
}

}  // namespace
