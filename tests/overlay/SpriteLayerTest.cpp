/*
 * Tests the SpriteScene frame loop and node tree. advanceFrame(time) returns whether more frames
 * are wanted. Pausing stops update() but not node actions. The frame requester is called when a
 * scene starts wanting frames again. Removing nodes keeps the remaining children and their parent
 * links intact.
 */
#include "overlay/LabelNode.h"
#include "overlay/SpriteScene.h"

#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// A scene that counts its frame callbacks.
class CountingScene : public SpriteScene {
public:
    using SpriteScene::SpriteScene;
    // Counts only update() calls, so the tests can tell scene updates apart from node actions.
    void update(double) override { ++updates; }
    int updates = 0;
};

TEST(SpriteLayerTest, PausedSceneGetsNoFrameCallbacksAndAsksForNoFrames) {
    CountingScene scene(QSizeF(100, 100));
    int requests = 0;
    scene.setFrameRequester([&] { ++requests; });
    // Unpaused, the first frame runs update() once and keeps asking for frames.
    EXPECT_TRUE(scene.advanceFrame(1));
    EXPECT_EQ(scene.updates, 1);

    scene.setPaused(true);
    // Paused with no actions, the frame neither updates nor wants a successor.
    EXPECT_FALSE(scene.advanceFrame(2));
    EXPECT_EQ(scene.updates, 1);
    EXPECT_FALSE(scene.needsFrames());

    scene.setPaused(false);
    // One request and no more: setting the requester and advancing frames did not call it, only
    // unpausing did.
    EXPECT_EQ(requests, 1) << "unpausing asks the view for frames again";
    EXPECT_TRUE(scene.needsFrames());
}

TEST(SpriteLayerTest, SequenceFadesInWaitsFadesOutAndRemovesTheNode) {
    CountingScene scene(QSizeF(100, 100));
    // Paused, so only the node's actions can make the scene want frames.
    scene.setPaused(true);
    auto node = std::make_shared<SpriteNode>();
    node->setAlpha(0.2);
    scene.addChild(node);
    int requests = 0;
    scene.setFrameRequester([&] { ++requests; });
    node->run(SpriteAction::sequence({SpriteAction::fadeIn(1), SpriteAction::wait(2),
                                      SpriteAction::fadeOut(1), SpriteAction::removeFromParent()}));
    EXPECT_EQ(requests, 1) << "a new action asks for frames even in a paused scene";
    EXPECT_TRUE(scene.needsFrames());

    const struct {
        double at;
        double alpha;
    } timeline[] = {{10, 0.2}, {10.5, 0.6}, {11, 1}, {12.5, 1}, {13.25, 0.75}, {13.5, 0.5}};
    for (const auto &point : timeline) {
        EXPECT_TRUE(scene.advanceFrame(point.at)) << point.at;
        EXPECT_NEAR(node->alpha(), point.alpha, 1e-9) << point.at;
    }
    EXPECT_EQ(scene.updates, 0) << "actions run while the scene is paused, update() does not";

    // A late frame lands at the end of the sequence at once.
    EXPECT_FALSE(scene.advanceFrame(20));
    EXPECT_EQ(node->alpha(), 0);
    EXPECT_EQ(node->parent(), nullptr);
    EXPECT_TRUE(scene.children().empty());
}

TEST(SpriteLayerTest, RemovingChildrenKeepsTheOthersReachable) {
    SpriteScene scene(QSizeF(100, 100));
    std::vector<std::shared_ptr<LabelNode>> labels;
    for (int i = 0; i < 5; ++i) {
        labels.push_back(std::make_shared<LabelNode>(QString::number(i)));
        scene.addChild(labels.back());
    }
    // Removes from the middle, the end and the front in turn. The survivors are sorted before
    // comparison, so their order in children() is not assumed.
    labels[1]->removeFromParent();
    labels[4]->removeFromParent();
    labels[0]->removeFromParent();
    ASSERT_EQ(scene.children().size(), 2u);
    QStringList left;
    for (const auto &child : scene.children())
        left << static_cast<const LabelNode &>(*child).text();
    left.sort();
    EXPECT_EQ(left, QStringList({"2", "3"}));
    labels[3]->removeFromParent();
    EXPECT_EQ(scene.children().size(), 1u);
    EXPECT_EQ(labels[2]->parent(), &scene);
}

TEST(SpriteLayerTest, ActionsOfNestedNodesRunAndRemoveOnlyTheirNode) {
    SpriteScene scene(QSizeF(100, 100));
    scene.setPaused(true);
    auto container = std::make_shared<SpriteNode>();
    auto child = std::make_shared<LabelNode>("x");
    container->addChild(child);
    scene.addChild(container);
    child->run(SpriteAction::sequence({SpriteAction::wait(1), SpriteAction::removeFromParent()}));
    // The frame at 0 starts the one-second wait. At 1.5 the wait is over, so the child removes
    // itself. Only the container's child list shrinks.
    EXPECT_TRUE(scene.advanceFrame(0));
    EXPECT_FALSE(scene.advanceFrame(1.5));
    EXPECT_TRUE(container->children().empty());
    EXPECT_EQ(scene.children().size(), 1u);
}

} // namespace
