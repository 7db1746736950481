/*
 * Tests that changes to a scene made from other threads are carried out on a render thread that
 * the test runs itself. TTestRenderThread starts a thread that sets up a message queue and a
 * window, attaches the renderer to both, and then loops: it drains posted messages, handles sent
 * ones and renders a frame, until it is stopped. OnRenderThread sends a call to that thread
 * between frames and waits for the answer. TThreadedScene builds a renderer, its render thread and
 * one scenery. The tests change objects with sent (false) or posted (true) requests and read the
 * results back through OnRenderThread.
 */
#include "SceneFixture.h"

#include "Eventually.h"
#include "Platform.Event.h"
#include "Platform.Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Plays the render thread: handles the scene's messages and steps every scenery, frame after frame.
class TTestRenderThread {
public:
    // FThread is declared last, so FReady, FStop and FID are already constructed when the thread
    // starts running Run.
    explicit TTestRenderThread(TRenderer& Renderer) : FRenderer(Renderer), FThread([this] { Run(); })
    {
        // Blocks until Run has published FID and attached the renderer, so ID() and OnRenderThread
        // can be used once construction returns.
        FReady.WaitFor();
    }
    ~TTestRenderThread() { Stop(); }
    // Stop can be called more than once, because the thread is no longer joinable after the first
    // join.
    void Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    TThreadID ID() const { return FID; }
    // Runs Call on the render thread between frames and gives its answer.
    template <class TCall>
    std::intptr_t OnRenderThread(TCall Call)
    {
        // Call is captured by reference; this holds because the caller waits for the answer. The
        // cast to std::intptr_t turns a bool answer into 1 or 0 and a count into a number, which
        // is why tests compare results with 1. If SendThreadCall gives no value, the result is -1.
        return SendThreadCall(FID, [&] { return static_cast<std::intptr_t>(Call()); }).value_or(-1);
    }
    // Counts loop passes, one frame each. Tests read it to wait until more frames have run.
    std::atomic<int> Frames{0};

private:
    void Run()
    {
        // The queue, the ID and the attachment are all set up before FReady is signalled, so
        // nothing addressed to this thread arrives before it can take it.
        EnsureMessageQueue();
        FID = GetCurrentThreadId();
        // The window forwards each message it receives to the renderer.
        const TWindowHandle window = AllocateWindow([this](TMessage& m) { FRenderer.HandleMessage(m); });
        FRenderer.Attach(FID, window);
        FReady.SetEvent();
        while (!FStop) {
            TQueuedMessage msg;
            while (PeekMessage(msg))
                DispatchMessage(msg);
            ProcessSentMessages();
            // Messages are handled before each frame, so a change posted before a frame starts is
            // seen by that frame.
            FRenderer.RenderFrames(0.001);
            ++Frames;
            std::this_thread::yield();
        }
        // A last drain after the stop is seen, so messages posted before Stop are still handled
        // before the renderer detaches.
        TQueuedMessage msg;
        while (PeekMessage(msg))
            DispatchMessage(msg);
        // Detach comes before the window it was attached to is freed.
        FRenderer.Detach();
        DeallocateWindow(window);
    }

    TRenderer& FRenderer;
    TEvent FReady{true, false};
    std::atomic<bool> FStop{false};
    TThreadID FID = 0;
    std::thread FThread;
};

// Renderer is declared before Render, so the renderer exists when the thread attaches to it. It is
// also destroyed only after Render's destructor has stopped the thread.
struct TThreadedScene {
    TThreadedScene()
    {
        // The scenery is built on the test thread and its ownership moves into the renderer.
        // Scenery keeps a non-owning pointer to it.
        auto owned = std::make_unique<TScenery>(Renderer);
        Scenery = owned.get();
        EXPECT_EQ(Renderer.AddScenery(false, std::move(owned)), S_FALSE) << "sent, not yet initialized";
        // The render thread runs Initialize after the queued scenery message.
        EXPECT_EQ(Render.OnRenderThread([this] { return Renderer.Initialize(); }), S_OK);
    }
    TRenderer Renderer;
    TTestRenderThread Render{Renderer};
    TScenery* Scenery = nullptr;
};

} // namespace

TEST(SceneThreads, ChangesFromOtherThreadsAreCarriedOutOnTheRenderThread)
{
    TThreadedScene s;
    auto root = std::make_unique<TTestNode>(*s.Scenery);
    TTestNode* r = root.get();
    auto child = std::make_unique<TTestNode>(*s.Scenery);
    // Sent to the render thread; the node is at the root of the scenery.
    EXPECT_EQ(s.Scenery->AddSpacialObject(false, std::move(root)), S_OK);
    EXPECT_TRUE(r->HandedOver());
    EXPECT_EQ(r->AddChild(true, std::move(child)), S_OK) << "posted";
    // The posted request returns before it is carried out, so the test polls until the child shows
    // up.
    EXPECT_TRUE(Eventually([&] { return s.Render.OnRenderThread([&] { return r->Childs().Count(); }) == 1; }));
    EXPECT_EQ(s.Render.OnRenderThread([&] { return r->Childs()[0]->Initialized(); }), 1);

    // A sent removal waits for its answer.
    auto* c = static_cast<TTestNode*>(r->Childs()[0]);
    // The scenery only removes objects at its root, so removing a child this way is S_FALSE and
    // leaves it where it is.
    EXPECT_EQ(s.Scenery->RemoveSpacialObject(false, *c), S_FALSE) << "not at the root";
    EXPECT_EQ(r->RemoveChild(false, *c), S_OK);
    EXPECT_EQ(s.Render.OnRenderThread([&] { return r->Childs().Count(); }), 0);

    // A posted sequencer event has its identifier at once and fires on the render thread.
    std::atomic<TThreadID> firedOn{0};
    TSequencerEventRequest request;
    request.Method = [&](void*) { firedOn = GetCurrentThreadId(); };
    TSequencerEventID id = 0;
    // Even though the request is posted, the identifier is filled in before the call returns.
    EXPECT_EQ(s.Scenery->AddSequencerEvent(true, request, id), S_OK);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(Eventually([&] { return firedOn.load() != 0; }));
    EXPECT_EQ(firedOn.load(), s.Render.ID());
    EXPECT_EQ(s.Scenery->RemoveSequencerEvent(false, id), S_FALSE) << "a one-shot event is gone once fired";
}

TEST(SceneThreads, MessagesNamingDestroyedObjectsAreDropped)
{
    TThreadedScene s;
    auto owned = std::make_unique<TTestNode>(*s.Scenery);
    TTestNode* doomed = owned.get();
    // The ID is kept because doomed dangles once the render thread destroys it.
    const TRenderObjectID doomedID = doomed->ID();
    ASSERT_EQ(s.Scenery->AddSpacialObject(false, std::move(owned)), S_OK);
    auto keptOwned = std::make_unique<TTestNode>(*s.Scenery);
    TTestNode* kept = keptOwned.get();
    ASSERT_EQ(s.Scenery->AddSpacialObject(false, std::move(keptOwned)), S_OK);

    // Posted one after the other while the render thread is held, so that the object is still there to be
    // named: by the time the second message is handled, the object it names is gone.
    TEvent inside{true, false}, gate{true, false};
    // Keeps the render thread busy inside one call until gate is set. Messages posted meanwhile
    // queue up behind that call.
    std::thread holder([&] {
        s.Render.OnRenderThread([&] {
            inside.SetEvent();
            return gate.WaitFor() == TWaitResult::Signaled;
        });
    });
    // Waits until the render thread is really held, so every post that follows is handled only
    // after gate is released.
    inside.WaitFor();
    EXPECT_EQ(s.Scenery->RemoveSpacialObject(true, *doomed), S_OK);
    auto orphan = std::make_unique<TTestNode>(*s.Scenery);
    const TRenderObjectID orphanID = orphan->ID();
    EXPECT_EQ(doomed->AddChild(true, std::move(orphan)), S_OK) << "posted: the answer comes too late to tell";
    // Also names doomed; by the time this is handled, doomed has been removed.
    EXPECT_EQ(kept->SetParent(true, doomed), S_OK);
    gate.SetEvent();
    holder.join();
    // Adding a node as its own child is refused.
    EXPECT_EQ(kept->AddChild(false, *kept), E_INVALIDARG) << "sent after them, so both are handled";
    EXPECT_EQ(s.Renderer.Find(doomedID), nullptr);
    EXPECT_EQ(s.Renderer.Find(orphanID), nullptr) << "the new child of a dropped message is destroyed";
    // Only kept is left at the root.
    EXPECT_EQ(s.Render.OnRenderThread([&] { return s.Scenery->SpacialObjects().Count(); }), 1);
    EXPECT_EQ(s.Render.OnRenderThread([&] { return kept->Parent() == nullptr; }), 1) << "its new parent was gone";
    // A thread that holds only identifiers names what the render thread destroyed without touching it.
    EXPECT_EQ(s.Renderer.Request(false, WM_RENDER_REMOVE_SPACIAL_OBJECT, s.Scenery->ID(), doomedID), S_FALSE);
    EXPECT_EQ(s.Renderer.Request(false, WM_RENDER_SET_PARENT, kept->ID(), doomedID), E_INVALIDARG);
    EXPECT_EQ(s.Renderer.Request(false, WM_RENDER_REMOVE_SPACIAL_OBJECT, s.Scenery->ID(), kept->ID()), S_OK);
}

TEST(SceneThreads, StructuralChangesAndPlacementWritesRaceWithNothing)
{
    TThreadedScene s;
    auto viewOwned = std::make_unique<TTestView>(*s.Scenery);
    TTestView* view = viewOwned.get();
    ASSERT_EQ(s.Scenery->AddView(false, std::move(viewOwned)), S_OK);
    std::vector<TTestArtefact*> steady;
    std::vector<TTestSprite*> sprites;
    // Eight artefacts and eight sprites stay for the whole test and are written to without pause
    // by the writer thread.
    for (int i = 0; i < 8; ++i) {
        auto a = std::make_unique<TTestArtefact>(*s.Scenery);
        steady.push_back(a.get());
        ASSERT_EQ(s.Scenery->AddArtefact(false, std::move(a)), S_OK);
        auto sprite = std::make_unique<TTestSprite>(*view, "steady");
        sprites.push_back(sprite.get());
        ASSERT_EQ(view->AddSurfaceObject(false, std::move(sprite)), S_OK);
    }

    std::atomic<bool> done{false};
    // Changes placement from its own thread, with no locking on the test side, while frames are
    // drawn.
    std::thread writer([&] {
        for (int n = 0; !done; ++n) {
            for (TTestArtefact* a : steady) {
                a->SetPosition({(n % 10) * 0.1, 0, 5});   // in the view, ahead of it
                a->SetYaw(n * 0.01);
                a->SetScale({1, 1.0 + n % 3, 1});
                a->Move(0, 0, 0.5);
            }
            for (TTestSprite* sprite : sprites) {
                sprite->SetZ(n % 5);   // while the render thread sorts by it
                sprite->SetPosition(TPoint{n % 300, 7});
                sprite->SetRotation(n * 0.01);
            }
        }
    });
    // Runs 300 rounds of structural changes. Each round adds an artefact, re-adds it, moves it
    // under a steady artefact and removes it.
    std::thread builder([&] {
        for (int n = 0; n < 300; ++n) {
            auto node = std::make_unique<TTestArtefact>(*s.Scenery);
            TTestArtefact* added = node.get();
            s.Scenery->AddArtefact(true, std::move(node));
            s.Scenery->AddSpacialObject(true, *added);                 // already there: S_FALSE on arrival
            steady[n % steady.size()]->AddChild(true, *added);      // moves under a steady one
            added->SetPosition({1, 2, 3});
            s.Scenery->RemoveArtefact(n % 2 == 0, *added);          // sent or posted; destroyed either way
            // A private subtree, built and torn down on this thread while frames run.
            auto own = std::make_unique<TTestNode>(*s.Scenery);
            auto leaf = std::make_unique<TTestNode>(*s.Scenery);
            TTestNode* leafPtr = leaf.get();
            // Own is never added to the scenery. Its child is added and removed with sent requests
            // from this thread.
            own->AddChild(false, std::move(leaf));
            own->RemoveChild(false, *leafPtr);
        }
    });
    builder.join();
    const int framesBefore = s.Render.Frames;
    // After the builder is done, waits for more than five further frames so that the writer still
    // races with rendering.
    EXPECT_TRUE(Eventually([&] { return s.Render.Frames > framesBefore + 5; }));
    done = true;
    writer.join();
    // Each of the 300 added artefacts was removed, which leaves the eight steady ones.
    EXPECT_EQ(s.Render.OnRenderThread([&] { return s.Scenery->Artefacts().size(); }), 8);
    // The added artefacts were moved under steady ones and then removed, so no steady artefact
    // keeps a child.
    EXPECT_EQ(s.Render.OnRenderThread([&] {
        int children = 0;
        for (TTestArtefact* a : steady)
            children += a->Childs().Count();
        return children;
    }), 0);
    // The steady artefacts sit ahead of the view at z 5, so the first one has been drawn.
    EXPECT_GT(s.Render.OnRenderThread([&] { return steady[0]->Draws; }), 0);
}
