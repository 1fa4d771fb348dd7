// The composite object base, through a small test class built on it.
#include <plinth/dictionary.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class INode : public Plinth::IObject {};

// Ids of destroyed nodes, in order of destruction.
class DestructionLog {
public:
    void add(int id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ids.push_back(id);
    }
    std::vector<int> ids() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_ids;
};

class CNode final : public Plinth::CComplexObjectImpl<INode> {
public:
    CNode(DestructionLog& log, int id, CNode* parent = nullptr,
          std::function<void()> onDestroy = {})
        : m_log(log), m_id(id), m_onDestroy(std::move(onDestroy)) {
        if (parent) {
            setParent(parent);
        }
    }
    ~CNode() override {
        m_log.add(m_id);
        if (m_onDestroy) {
            m_onDestroy();
        }
    }
    void leave() { leaveParentWhenIdle(); }

private:
    DestructionLog& m_log;
    const int m_id;
    std::function<void()> m_onDestroy;
};

// The count of a held node, left as it was.
std::uint32_t countOf(CNode* node) {
    node->addRef();
    return node->release();
}

using Ids = std::vector<int>;

TEST(ComplexObject, RootGoesWithItsLastRelease) {
    DestructionLog log;
    auto* root = new CNode(log, 1);
    EXPECT_EQ(root->addRef(), 2u);
    EXPECT_EQ(root->release(), 1u);
    EXPECT_EQ(root->release(), 0u);
    EXPECT_EQ(log.ids(), Ids{1});
}

TEST(ComplexObject, IdleChildStaysWithItsParentAndIsTakenUpAgain) {
    DestructionLog log;
    auto* parent = new CNode(log, 1);
    auto* child = new CNode(log, 2, parent);
    EXPECT_EQ(countOf(parent), 2u);

    EXPECT_EQ(child->release(), 1u); // idle: answers with the parent's new count
    EXPECT_TRUE(log.ids().empty());
    EXPECT_EQ(countOf(parent), 1u);

    EXPECT_EQ(child->addRef(), 1u); // taken up: one reference on the parent again
    EXPECT_EQ(countOf(parent), 2u);
    EXPECT_EQ(child->release(), 1u);

    EXPECT_EQ(parent->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{2, 1}));
}

TEST(ComplexObject, ParentDestroysIdleChildrenLastAttachedFirst) {
    DestructionLog log;
    auto* parent = new CNode(log, 1);
    for (int id = 2; id <= 4; ++id) {
        (new CNode(log, id, parent))->release();
    }
    EXPECT_EQ(countOf(parent), 1u);
    EXPECT_EQ(parent->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{4, 3, 2, 1}));
}

TEST(ComplexObject, HeldChildKeepsItsParentAndItsLastReleaseEndsBoth) {
    DestructionLog log;
    auto* parent = new CNode(log, 1);
    (new CNode(log, 2, parent))->release();
    auto* held = new CNode(log, 3, parent);
    EXPECT_EQ(parent->release(), 1u);
    EXPECT_TRUE(log.ids().empty());
    EXPECT_EQ(held->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{2, 1, 3})); // the child inside its release goes last, by itself
}

TEST(ComplexObject, IdleChildrenGoWhenTheirParentGoesIdle) {
    DestructionLog log;
    auto* root = new CNode(log, 1);
    auto* middle = new CNode(log, 2, root);
    (new CNode(log, 3, middle))->release();
    EXPECT_EQ(middle->release(), 1u);
    EXPECT_EQ(log.ids(), Ids{3});
    EXPECT_EQ(middle->addRef(), 1u);
    EXPECT_EQ(countOf(root), 2u);
    middle->release();
    EXPECT_EQ(root->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{3, 2, 1}));
}

TEST(ComplexObject, SetParentMovesToTheBackOfTheNewParent) {
    DestructionLog log;
    auto* first = new CNode(log, 1);
    auto* second = new CNode(log, 2);
    (new CNode(log, 3, second))->release();
    auto* child = new CNode(log, 4, first);
    EXPECT_EQ(countOf(first), 2u);
    EXPECT_EQ(countOf(second), 1u);

    child->setParent(second);
    EXPECT_EQ(countOf(first), 1u);
    EXPECT_EQ(countOf(second), 2u);

    EXPECT_EQ(child->release(), 1u);
    EXPECT_EQ(second->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{4, 3, 2}));
    EXPECT_EQ(first->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{4, 3, 2, 1}));
}

// Re-attaching to the current parent must not let go of it first: here the child's own
// reference is all that keeps the parent alive.
TEST(ComplexObject, SetParentIgnoresNullItselfAndTheCurrentParent) {
    DestructionLog log;
    auto* parent = new CNode(log, 1);
    auto* child = new CNode(log, 2, parent);
    EXPECT_EQ(parent->release(), 1u);
    child->setParent(parent);
    child->setParent(nullptr);
    child->setParent(child);
    EXPECT_TRUE(log.ids().empty());
    EXPECT_EQ(countOf(parent), 1u);
    EXPECT_EQ(child->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{1, 2}));
}

TEST(ComplexObject, ResetParentDetaches) {
    DestructionLog log;
    auto* root = new CNode(log, 1);
    root->resetParent();
    EXPECT_EQ(countOf(root), 1u);

    auto* child = new CNode(log, 2, root);
    child->resetParent();
    EXPECT_EQ(countOf(root), 1u);
    EXPECT_EQ(child->release(), 0u); // a root now
    EXPECT_EQ(log.ids(), Ids{2});
    EXPECT_EQ(root->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{2, 1}));
}

// A child finishing its final release (here: still destroying its own idle child) while
// another thread brings the parent to 0. The parent leaves it to the child, which must then
// destroy itself rather than idle in a parent that is gone.
TEST(ComplexObject, ChildStillInItsReleaseWhenTheParentGoesIsDestroyed) {
    DestructionLog log;
    std::promise<void> inside;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    auto* parent = new CNode(log, 1);
    auto* child = new CNode(log, 2, parent);
    (new CNode(log, 3, child, [&] {
        inside.set_value();
        goSignal.wait_for(std::chrono::seconds(20));
    }))->release();

    std::future<std::uint32_t> childRelease =
        std::async(std::launch::async, [child] { return child->release(); });
    ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(parent->release(), 0u);
    go.set_value();
    ASSERT_EQ(childRelease.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(childRelease.get(), 0u);
    EXPECT_EQ(log.ids(), (Ids{3, 1, 2}));
}

TEST(ComplexObject, ChildMarkedToLeaveGoesWhenIdle) {
    DestructionLog log;
    auto* parent = new CNode(log, 1);

    // Idle already: goes at once.
    auto* idle = new CNode(log, 2, parent);
    idle->release();
    idle->leave();
    EXPECT_EQ(log.ids(), Ids{2});
    EXPECT_EQ(countOf(parent), 1u);

    // Held: goes with its last release, and the parent lives on.
    auto* held = new CNode(log, 3, parent);
    held->leave();
    EXPECT_EQ(countOf(parent), 2u);
    EXPECT_EQ(held->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{2, 3}));
    EXPECT_EQ(countOf(parent), 1u);

    // Held and the parent's last holder: both go.
    auto* last = new CNode(log, 4, parent);
    last->leave();
    EXPECT_EQ(parent->release(), 1u);
    EXPECT_EQ(last->release(), 0u);
    EXPECT_EQ(log.ids(), (Ids{2, 3, 1, 4}));
}

// Children taken up and let go on many threads at once; every thread holds the parent while
// it takes children up, lets go of the parent before its last child, and the last release
// of all ends every object exactly once.
TEST(ComplexObject, ConcurrentTakeUpsAndReleases) {
    constexpr int kChildren = 6;
    constexpr int kThreads = 8;
    constexpr int kRounds = 100000;
    DestructionLog log;
    auto* parent = new CNode(log, 0);
    std::vector<CNode*> children;
    for (int id = 1; id <= kChildren; ++id) {
        children.push_back(new CNode(log, id, parent));
        children.back()->release();
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        parent->addRef(); // the thread's own reference
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            CNode* kept = nullptr;
            for (int round = 0; round < kRounds; ++round) {
                CNode* child = children[(round * 7 + t) % kChildren];
                child->addRef();
                if (round % 5 == 0) {
                    child->addRef();
                    child->release();
                }
                if (round % 97 == 0 && kept == nullptr) {
                    kept = child;
                } else {
                    child->release();
                }
            }
            parent->release();
            if (kept) {
                kept->release();
            }
        });
    }
    parent->release();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(log.ids().size(), static_cast<std::size_t>(kChildren + 1));
}

} // namespace
