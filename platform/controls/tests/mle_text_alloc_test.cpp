// An edit that cannot get the memory it needs changes nothing: the text, the selection and the undo
// step stay as they were. Large allocations fail on request through a replaced operator new.
#include "mle_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {
bool g_fail_large = false;
constexpr std::size_t kLarge = 64 * 1024;

void* Allocate(std::size_t size) {
    if (g_fail_large && size >= kLarge) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace pm::controls {
namespace {

TEST(MleTextAllocation, AFailedGrowthChangesNothing) {
    MleText t;
    t.Insert("keep this\rtext");
    t.Delete(0, 5); // an undo step to keep: restores "keep "
    t.SetSelection(2, 6);
    const std::string big(kLarge, 'x');

    g_fail_large = true;
    EXPECT_THROW(t.Insert(big.c_str()), std::bad_alloc);
    g_fail_large = false;

    EXPECT_EQ(t.Text(0, t.Length()), "this\rtext");
    EXPECT_EQ(t.LineCount(), 2u);
    EXPECT_EQ(t.Anchor(), 2u);
    EXPECT_EQ(t.Cursor(), 6u);
    EXPECT_EQ(t.Undo().inserted, 5u);
    EXPECT_EQ(t.Text(0, t.Length()), "keep this\rtext");
}

TEST(MleTextAllocation, ADeleteThatCannotShrinkTheBufferStillDeletes) {
    MleText t;
    const std::string big(4 * kLarge, 'x');
    t.Insert(big.c_str()); // a buffer of twice the text
    t.Delete(0, 87'000);   // just above the third at which the buffer shrinks
    const std::size_t before = t.BytesAllocated();

    g_fail_large = true; // the undo copy is small; the smaller buffer is not
    const TextChange change = t.Delete(0, 1000);
    g_fail_large = false;

    EXPECT_EQ(change.removed, 1000u);
    EXPECT_EQ(t.Length(), big.size() - 88'000);
    EXPECT_EQ(t.Text(0, t.Length()), std::string(t.Length(), 'x'));
    EXPECT_GE(t.BytesAllocated(), before - 87'000); // kept its buffer
    t.Delete(0, 1000); // and shrinks at the next chance
    EXPECT_LT(t.BytesAllocated(), before / 2 + before / 4);
}

} // namespace
} // namespace pm::controls
