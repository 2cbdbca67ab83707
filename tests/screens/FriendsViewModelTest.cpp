/*
 * Drives FriendsViewModel with backend actions that record each call as a line in `calls` and then
 * wait at one shared Gate. This lets a test look at the in-flight state (sending, removing, the
 * button labels) before letting the call finish, or fail with a PlimzetError. Success of accept,
 * remove and request is seen through the refreshRequested spy. The tests cover which panel the
 * main list shows, the row model's contents, hover tracking, splitting the add field into an
 * address or a handle, how long errors and the success line last, and a result arriving after its
 * view model was deleted.
 */
#include "screens/FriendsViewModel.h"

#include "Eventually.h"
#include "Gate.h"
#include "Records.h"
#include "records/PlimzetError.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// A friends screen whose backend calls are recorded and held at a gate.
class FriendsScreen : public ::testing::Test {
protected:
    // All four actions wait on the same gate. A test therefore releases each call with finish() or
    // failWith() before starting one whose outcome it checks.
    void SetUp() override {
        vm.setActions({
            .accept = [this](QString id) -> QCoro::Task<void> {
                calls.append("accept " + id);
                co_await gate.pass();
            },
            .cancel = [this](QString id) -> QCoro::Task<void> {
                calls.append("cancel " + id);
                co_await gate.pass();
            },
            .remove = [this](QString id) -> QCoro::Task<void> {
                calls.append("remove " + id);
                co_await gate.pass();
            },
            .request = [this](std::optional<QString> email,
                              std::optional<QString> handle) -> QCoro::Task<void> {
                // The call is recorded as "email x" when an address was passed, otherwise as
                // "handle y". "?" appears only if neither was given.
                calls.append(email ? "email " + *email : "handle " + handle.value_or("?"));
                co_await gate.pass();
            },
        });
    }

    // Opening the gate only emits a signal. The coroutine's continuation and the view model's
    // reaction run from the event loop, which settle() lets run before the test checks anything.
    void finish() {
        gate.open();
        settle();
    }
    // Same as finish(), but pass() rethrows the error, so the view model's failure path runs.
    void failWith(const QString &message) {
        gate.fail(std::make_exception_ptr(PlimzetError(message)));
        settle();
    }

    Gate gate;
    FriendsViewModel vm;
    QStringList calls;
    // Declared after vm, so the spy is built on an already constructed view model and counts every
    // refresh the test causes.
    QSignalSpy refreshes{&vm, &FriendsViewModel::refreshRequested};
};

// From how they are shown in rows below: an id, a handle, and the display name.
const Friend ann = friendOf("id-ann", "ann", "Ann Lee");
const Friend bob = friendOf("id-bob", "bob", "Bob");

// For each list state, each panel flag must match: loading, prompt, list, "add your first friend",
// and load error.
TEST_F(FriendsScreen, WhatTheMainListShowsFollowsTheLists) {
    struct Case {
        const char *name;
        bool loaded;
        QList<Friend> friends;
        QList<FriendRequest> incoming;
        QString error;
        bool loading, prompt, list, addFirst, loadError;
    };
    const QString failed = QStringLiteral("Could not reach the server.");
    // Loading shows only before the first load while nothing is listed. Friends show the list and
    // the prompt even before loading ends. An incoming request alone shows the list without the
    // prompt. "Add your first" needs a finished load with nothing listed and no error.
    const QList<Case> cases{
        {"before the first load", false, {}, {}, {}, true, false, false, false, false},
        {"loaded, nobody", true, {}, {}, {}, false, false, false, true, false},
        {"only a request",
         true,
         {},
         {requestOf("r1", profileOf("u9", "zed", "Zed"), std::nullopt)},
         {},
         false,
         false,
         true,
         false,
         false},
        {"friends before loading ends", false, {ann}, {}, {}, false, true, true, false, false},
        {"friends", true, {ann, bob}, {}, {}, false, true, true, false, false},
        // A failed load is an error to try again, never "add your first friend".
        {"the load failed", true, {}, {}, failed, false, false, false, false, true},
        {"a later load failed", true, {ann}, {}, failed, false, true, true, false, true},
    };
    // Every case sets all four inputs, so no state carries over from the case before it.
    for (const Case &c : cases) {
        vm.setFriendsLoaded(c.loaded);
        vm.setFriends(c.friends);
        vm.setIncoming(c.incoming);
        vm.setFriendsError(c.error);
        EXPECT_EQ(vm.showLoading(), c.loading) << c.name;
        EXPECT_EQ(vm.showPrompt(), c.prompt) << c.name;
        EXPECT_EQ(vm.hasAny(), c.list) << c.name;
        EXPECT_EQ(vm.showAddFirst(), c.addFirst) << c.name;
        EXPECT_EQ(vm.showLoadError(), c.loadError) << c.name;
    }
    // Retrying a failed load only asks the owner for a refresh, seen as one refreshRequested.
    vm.retryLoad();
    EXPECT_EQ(refreshes.size(), 1);
}

TEST_F(FriendsScreen, RowsListFriendsThenIncomingThenOutgoingWithTheirTexts) {
    vm.setFriends({ann});
    vm.setIncoming({requestOf("r-in", profileOf("u-cy", "cy", "Cy"), std::nullopt),
                    requestOf("r-in-gone", std::nullopt, std::nullopt)});
    vm.setOutgoing({requestOf("r-out", std::nullopt, profileOf("u-di", "di", "Di")),
                    requestOf("r-out-gone", std::nullopt, std::nullopt)});
    using Kind = FriendRowsModel::Kind;
    // Friends come first, then incoming, then outgoing requests. Without a profile, a row reads
    // "Someone" and "@", and its last field holds "u-from" or "u-to" instead of a profile's id.
    // Outgoing subtitles add " · pending".
    const QList<FriendRowsModel::Row> expected{
        {Kind::Friend, "id-ann", "Ann Lee", "@ann", "", "id-ann"},
        {Kind::Incoming, "r-in", "Cy", "@cy", "", "u-cy"},
        {Kind::Incoming, "r-in-gone", "Someone", "@", "", "u-from"},
        {Kind::Outgoing, "r-out", "Di", "@di · pending", "", "u-di"},
        {Kind::Outgoing, "r-out-gone", "Someone", "@ · pending", "", "u-to"},
    };
    EXPECT_EQ(vm.rows()->rows(), expected);
}

// Each step runs an action, then checks which id is highlighted. A leave for a row that is not the
// highlighted one is ignored. Removing the highlighted friend from the list clears the highlight.
TEST_F(FriendsScreen, OnlyTheRowLastEnteredStaysHighlighted) {
    vm.setFriends({ann, bob});
    const QList<std::pair<std::function<void()>, QString>> steps{
        {[&] { vm.hoverEnter("id-ann"); }, "id-ann"}, {[&] { vm.hoverEnter("id-bob"); }, "id-bob"},
        {[&] { vm.hoverLeave("id-ann"); }, "id-bob"}, // the late leave of the first row
        {[&] { vm.hoverLeave("id-bob"); }, ""},       {[&] { vm.hoverEnter("id-ann"); }, "id-ann"},
        {[&] { vm.setFriends({bob}); }, ""}, // removed elsewhere while under the pointer
    };
    for (int i = 0; i < steps.size(); ++i) {
        steps[i].first();
        EXPECT_EQ(vm.hoveredId(), steps[i].second) << "step " << i;
    }
}

TEST_F(FriendsScreen, TheAddFieldNamesAnAddressOrAHandle) {
    // Text is trimmed and lowercased. Text that starts with "@" is a handle with that one "@"
    // removed, so "@@odd" becomes the handle "@odd" and a lone "@" sends an empty handle. Other
    // text containing "@" is an address. Anything else, inner spaces included, is sent as a
    // handle.
    const QList<std::pair<QString, QString>> cases{
        {"  Bob_1 ", "handle bob_1"},
        {"\t@Carol", "handle carol"},
        {"@", "handle "},
        {"Dan@Example.COM", "email dan@example.com"},
        {" x@y ", "email x@y"},
        {"@@odd", "handle @odd"},
        {"two words", "handle two words"},
    };
    for (const auto &[typed, call] : cases) {
        calls.clear();
        vm.setAddOpen(true);
        vm.setAddQuery(typed);
        vm.submitAdd();
        EXPECT_EQ(calls, QStringList{call}) << typed.toStdString();
        // Each request is released before the next case, so the form is not still sending when the
        // next submit runs.
        finish();
    }
}

// Empty or whitespace-only text cannot be requested. Submitting it starts no call and sets no
// error, and the form stays open in "add" mode.
TEST_F(FriendsScreen, OnlySpacesSendNothingAndShowNoError) {
    vm.setAddOpen(true);
    for (const QString &typed : {QString(), QStringLiteral("   "), QStringLiteral(" \t ")}) {
        vm.setAddQuery(typed);
        EXPECT_FALSE(vm.canRequest());
        vm.submitAdd();
        EXPECT_FALSE(vm.sending());
        EXPECT_EQ(vm.addError(), QString());
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(vm.mode(), "add");
}

TEST_F(FriendsScreen, ASentRequestClosesTheFormAndShowsTheSuccessLineForAWhile) {
    // The success line clears after 80 ms. The check at the end allows up to 2000 ms for the timer
    // to fire.
    vm.setSuccessClearMs(80);
    vm.setAddOpen(true);
    vm.setAddQuery("bob");
    vm.submitAdd();
    EXPECT_TRUE(vm.sending());
    EXPECT_FALSE(vm.canRequest());
    EXPECT_EQ(vm.requestLabel(), "Sending…");
    // A sent request asks for one refresh, shows the success line, and closes and empties the
    // form, which puts the mode back to "list".
    finish();
    EXPECT_EQ(refreshes.size(), 1);
    EXPECT_EQ(vm.addSuccess(), "Friend request sent.");
    EXPECT_FALSE(vm.addOpen());
    EXPECT_EQ(vm.mode(), "list");
    EXPECT_EQ(vm.addQuery(), QString());
    EXPECT_FALSE(vm.sending());
    EXPECT_EQ(vm.requestLabel(), "Request");
    EXPECT_TRUE(eventually([&] { return vm.addSuccess().isEmpty(); }, 2000));
}

// On failure the field keeps the text exactly as typed, untrimmed, and no refresh is requested.
// Closing the form clears the error.
TEST_F(FriendsScreen, AFailedRequestKeepsTheFormWithTheTextAsTyped) {
    vm.setAddOpen(true);
    vm.setAddQuery("  Nobody ");
    vm.submitAdd();
    failWith("No user with that handle.");
    EXPECT_EQ(vm.addError(), "No user with that handle.");
    EXPECT_EQ(vm.addQuery(), "  Nobody ");
    EXPECT_EQ(vm.mode(), "add");
    EXPECT_FALSE(vm.sending());
    EXPECT_TRUE(vm.canRequest());
    EXPECT_EQ(refreshes.size(), 0);
    vm.closeAddForm();
    EXPECT_EQ(vm.addError(), QString());
}

// Accept and cancel report failures through the shared rowError. Starting any new row action
// clears it, and a failed cancel does not refresh.
TEST_F(FriendsScreen, AcceptAndCancelRefreshOnSuccessAndShowTheErrorOtherwise) {
    vm.accept("r1");
    finish();
    EXPECT_EQ(refreshes.size(), 1);
    vm.cancel("r2");
    failWith("That request is no longer pending.");
    EXPECT_EQ(vm.rowError(), "That request is no longer pending.");
    EXPECT_EQ(refreshes.size(), 1);
    vm.accept("r3"); // starting again clears the error
    EXPECT_EQ(vm.rowError(), QString());
    finish();
    EXPECT_EQ(calls, (QStringList{"accept r1", "cancel r2", "accept r3"}));
}

// Asking to remove switches to "remove" mode even with the add form open, and takes the handle
// from the listed friend. A failure stays in "remove" mode. Success refreshes and returns to
// "add", because the add form was still open underneath.
TEST_F(FriendsScreen, RemovalAsksFirstAndClosesOnlyWhenItSucceeded) {
    vm.setFriends({ann, bob});
    vm.setAddOpen(true);
    vm.askRemove("id-bob");
    EXPECT_EQ(vm.mode(), "remove"); // hides the add form
    EXPECT_EQ(vm.removeHandle(), "bob");
    vm.confirmRemove();
    EXPECT_TRUE(vm.removing());
    EXPECT_EQ(vm.removeLabel(), "Removing…");
    failWith("Network is down.");
    EXPECT_EQ(vm.mode(), "remove");
    EXPECT_EQ(vm.rowError(), "Network is down.");
    EXPECT_FALSE(vm.removing());
    vm.confirmRemove();
    EXPECT_EQ(vm.rowError(), QString());
    finish();
    EXPECT_EQ(refreshes.size(), 1);
    EXPECT_EQ(vm.mode(), "add");
    EXPECT_EQ(calls, (QStringList{"remove id-bob", "remove id-bob"}));
}

// Select, history and remove with an id that is not in the list emit nothing and leave the mode
// alone. historyRequested carries the whole Friend for a listed id.
TEST_F(FriendsScreen, RowActionsOnFriendsNoLongerListedDoNothing) {
    vm.setFriends({ann});
    QSignalSpy selected(&vm, &FriendsViewModel::friendSelected);
    QSignalSpy history(&vm, &FriendsViewModel::historyRequested);
    vm.selectFriend("id-gone");
    vm.viewHistory("id-gone");
    vm.askRemove("id-gone");
    EXPECT_EQ(selected.size(), 0);
    EXPECT_EQ(history.size(), 0);
    EXPECT_EQ(vm.mode(), "list");
    vm.viewHistory("id-ann");
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0][0].value<Friend>(), ann);
}

// A second view model, deleted while its request waits at the gate. gate.entered shows the submit
// started even though the add form was never opened. finish() then resumes the coroutine. The
// refreshes spy watches the fixture's vm, so it stays at 0.
TEST_F(FriendsScreen, AResultArrivingAfterTheScreenClosedIsDropped) {
    auto *screen = new FriendsViewModel;
    screen->setActions(
        {.accept = {},
         .cancel = {},
         .remove = {},
         .request = [this](std::optional<QString>, std::optional<QString>) -> QCoro::Task<void> {
             co_await gate.pass();
         }});
    screen->setAddQuery("bob");
    screen->submitAdd();
    EXPECT_EQ(gate.entered, 1);
    delete screen;
    finish(); // must not touch the deleted screen
    EXPECT_EQ(refreshes.size(), 0);
}

} // namespace
