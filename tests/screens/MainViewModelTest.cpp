/*
 * Checks the main screen's navigation model by driving one MainViewModel through scripted calls
 * and comparing what it shows after each call. After each step it compares the content area, the
 * header title and which header items appear. Every step in a table works on the same model, so
 * each one starts from the state the step before it left behind. The order of a table is therefore
 * part of what is tested. A second table does the same for the delete-account confirmation and
 * also checks its menu item. A last test follows the history filter and the selected friend, which
 * the first table checks only at its end.
 */
#include "screens/MainViewModel.h"

#include "Records.h"

#include <functional>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

using Content = MainViewModel::Content;

// What the header and the content show for one navigation state.
struct Shown {
    // Which screen fills the content area; an expected empty title means the header shows none.
    Content content;
    QString title;
    bool addButton;
    bool historyItem;
    // Defaulted member-wise equality lets one EXPECT_EQ compare all four fields.
    bool operator==(const Shown &) const = default;
};

// Gathers the four getters into one value, so each step needs a single comparison.
Shown shown(const MainViewModel &vm) {
    return {vm.content(), vm.title(), vm.showAddButton(), vm.showHistoryItem()};
}

// GoogleTest prints a failed comparison through this operator; the content enum goes out as its
// integer.
std::ostream &operator<<(std::ostream &out, const Shown &s) {
    return out << int(s.content) << " '" << s.title.toStdString() << "' add=" << s.addButton
               << " history=" << s.historyItem;
}

TEST(MainNavigation, EachTransitionShowsWhatTheHeaderPromises) {
    const Friend bob = friendOf("id-bob", "bob", "bob");
    struct Step {
        const char *what;
        std::function<void(MainViewModel &)> act;
        Shown expected;
    };
    // Order matters: "history back" expects the add form still open only because the earlier "add
    // form" step opened it and the menu's history left it underneath.
    const QList<Step> steps{
        {"start", [](MainViewModel &) {}, {Content::Friends, "Friends", true, true}},
        {"add form",
         [](MainViewModel &vm) { vm.setAddOpen(true); },
         {Content::Friends, "Friends", false, true}},
        {"menu history keeps the form open underneath",
         [](MainViewModel &vm) { vm.openHistory(); },
         {Content::History, "History", false, false}},
        {"history back",
         [](MainViewModel &vm) { vm.historyBack(); },
         {Content::Friends, "Friends", false, true}},
        {"form closed",
         [](MainViewModel &vm) { vm.setAddOpen(false); },
         {Content::Friends, "Friends", true, true}},
        {"a friend's send screen",
         [&](MainViewModel &vm) { vm.selectFriend(bob); },
         {Content::Send, "", false, true}},
        {"change handle over the send screen: still no title",
         [](MainViewModel &vm) { vm.openChangeHandle(); },
         {Content::ChangeHandle, "", false, true}},
        {"back to the send screen",
         [](MainViewModel &vm) { vm.closeChangeHandle(); },
         {Content::Send, "", false, true}},
        {"sent", [](MainViewModel &vm) { vm.closeSend(); }, {Content::Friends, "Friends", true, true}},
        {"history with one friend",
         [&](MainViewModel &vm) { vm.viewHistory(bob); },
         {Content::History, "History", false, false}},
        {"change handle over the history reads Friends",
         [](MainViewModel &vm) { vm.openChangeHandle(); },
         {Content::ChangeHandle, "Friends", false, true}},
        {"menu history from the form: unfiltered",
         [](MainViewModel &vm) { vm.openHistory(); },
         {Content::History, "History", false, false}},
        {"a friend request's notification, over the history and a form",
         [&](MainViewModel &vm) {
             // Several layers are stacked first, so the single openFriends call below must clear
             // all of them and end where the table began.
             vm.setAddOpen(true);
             vm.selectFriend(bob);
             vm.openDeleteAccount();
             vm.openFriends();
         },
         {Content::Friends, "Friends", true, true}},
    };
    // One model for the whole table, never reset between steps.
    MainViewModel vm;
    for (const Step &step : steps) {
        step.act(vm);
        // The step's description goes with any failure and names the transition that broke.
        EXPECT_EQ(shown(vm), step.expected) << step.what;
    }
    // The closing openFriends must also have dropped the history filter and the selected friend
    // set by earlier steps.
    EXPECT_FALSE(vm.historyFilter().has_value());
    EXPECT_FALSE(vm.selectedFriend().has_value());
}

// The confirmation covers whatever showed, without a title (it asks its own question); its cancel
// returns there, and the menu's other screens replace it.
TEST(MainNavigation, TheDeleteConfirmationCoversAnyScreenUntilCancelledOrReplaced) {
    const Friend bob = friendOf("id-bob", "bob", "bob");
    struct Step {
        const char *what;
        std::function<void(MainViewModel &)> act;
        Shown expected;
        // Whether the menu offers the delete item after the step; in this table it is hidden
        // exactly while the confirmation itself shows.
        bool deleteItem;
    };
    const QList<Step> steps{
        {"over the friends list",
         [](MainViewModel &vm) { vm.openDeleteAccount(); },
         {Content::DeleteAccount, "", false, true},
         false},
        {"cancelled",
         [](MainViewModel &vm) { vm.closeDeleteAccount(); },
         {Content::Friends, "Friends", true, true},
         true},
        {"over a send screen",
         [&](MainViewModel &vm) {
             // Selecting a friend first puts the send screen under the confirmation, so cancelling
             // must return to it rather than to the list.
             vm.selectFriend(bob);
             vm.openDeleteAccount();
         },
         {Content::DeleteAccount, "", false, true},
         false},
        {"cancelled: the send screen again",
         [](MainViewModel &vm) { vm.closeDeleteAccount(); },
         {Content::Send, "", false, true},
         true},
        {"over the history, whose menu item shows again",
         [](MainViewModel &vm) {
             vm.openHistory();
             vm.openDeleteAccount();
         },
         {Content::DeleteAccount, "", false, true},
         false},
        {"change handle replaces it",
         [](MainViewModel &vm) { vm.openChangeHandle(); },
         {Content::ChangeHandle, "Friends", false, true},
         true},
        {"opened over the form, then history replaces both",
         [](MainViewModel &vm) {
             // Opens the confirmation over the change-handle form left by the previous step; the
             // menu's history then replaces both.
             vm.openDeleteAccount();
             vm.openHistory();
         },
         {Content::History, "History", false, false},
         true},
    };
    MainViewModel vm;
    for (const Step &step : steps) {
        step.act(vm);
        EXPECT_EQ(shown(vm), step.expected) << step.what;
        EXPECT_EQ(vm.showDeleteAccountItem(), step.deleteItem) << step.what;
    }
}

TEST(MainNavigation, TheHistoryFilterIsSetByAFriendAndClearedByBackOrTheMenu) {
    MainViewModel vm;
    vm.viewHistory(friendOf("id-bob", "bob", "bob"));
    ASSERT_TRUE(vm.historyFilter().has_value());
    EXPECT_EQ(vm.historyFilter()->handle, "bob");
    // historyFilterValue carries the same friend wrapped in a QVariant, and is invalid when no
    // filter is set.
    EXPECT_EQ(vm.historyFilterValue().value<Friend>().handle, "bob");
    vm.historyBack();
    EXPECT_FALSE(vm.historyFilter().has_value());
    EXPECT_FALSE(vm.historyFilterValue().isValid());

    // A filtered history and a selected friend are set together, so the menu's openHistory must
    // clear both at once.
    vm.viewHistory(friendOf("id-carol", "carol", "carol"));
    vm.selectFriend(friendOf("id-dave", "dave", "dave"));
    vm.openHistory();
    EXPECT_FALSE(vm.historyFilter().has_value());
    EXPECT_FALSE(vm.selectedFriend().has_value());
}

} // namespace
