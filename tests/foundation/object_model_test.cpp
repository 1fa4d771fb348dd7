/*
 * Checks reference counting on a heap object that is deleted at zero, on an object that outlives
 * zero, and through CPtr. The heap class counts its destructor calls in a global, so a test can
 * see a deletion without touching the dead object. Tests that read the global zero it first,
 * because it outlives each test.
 */
#include <plinth/plinth.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class ICounter : public Plinth::IObject {
public:
    virtual int value() = 0;
};

std::atomic<int> g_destroyed{0};

class CCounter final : public Plinth::CObjectImpl<ICounter> {
public:
    ~CCounter() override { ++g_destroyed; }
    int value() override { return 42; }
};

class CStaticCounter final : public Plinth::CAutoObjectImpl<ICounter> {
public:
    int value() override { return 7; }
};

TEST(ObjectModel, HeapObjectCountsAndDeletesAtZero) {
    g_destroyed = 0;
    ICounter* counter = new CCounter;
    // Interface and implementation must share one address.
    EXPECT_EQ(static_cast<void*>(counter), static_cast<void*>(static_cast<CCounter*>(counter)));
    EXPECT_EQ(counter->addRef(), 2u);
    EXPECT_EQ(counter->release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(counter->release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ObjectModel, AutoObjectSurvivesZero) {
    static CStaticCounter counter;
    EXPECT_EQ(counter.release(), 0u);
    EXPECT_EQ(counter.value(), 7);
    EXPECT_EQ(counter.addRef(), 1u);
}

TEST(ObjectModel, CPtrOwnsOneReference) {
    g_destroyed = 0;
    auto* raw = new CCounter;
    {
        CPtr<ICounter> first(raw); // +1
        // The new object starts at 1 and CPtr adds 1, so this probe returns 3; the release after
        // it undoes the probe.
        EXPECT_EQ(raw->addRef(), 3u);
        raw->release();
        CPtr<ICounter> copy = first; // +1
        EXPECT_EQ(raw->addRef(), 4u);
        raw->release();
        copy = raw; // same pointer: no change in the end
        EXPECT_EQ(raw->addRef(), 4u);
        raw->release();
        // The move hands over the reference, so the reset below drops the count from 3 to 2.
        CPtr<ICounter> moved = std::move(copy);
        EXPECT_FALSE(copy);
        moved.reset();
        EXPECT_EQ(raw->addRef(), 3u);
        raw->release();
    }
    // The creation reference is still raw's own, so this release deletes the object.
    EXPECT_EQ(raw->release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

// A factory writes a pointer that already carries one reference: out() takes no extra one.
Plinth::Result makeCounter(ICounter** out) {
    *out = new CCounter;
    return Plinth::kResultOk;
}

TEST(ObjectModel, CPtrFilledThroughOutParameter) {
    g_destroyed = 0;
    CPtr<ICounter> holder;
    ASSERT_EQ(makeCounter(holder.out()), 0u);
    EXPECT_EQ(holder->value(), 42);
    ASSERT_EQ(makeCounter(holder.out()), 0u); // the first one is released by out()
    EXPECT_EQ(g_destroyed, 1);
    holder.reset();
    EXPECT_EQ(g_destroyed, 2);
}

} // namespace
