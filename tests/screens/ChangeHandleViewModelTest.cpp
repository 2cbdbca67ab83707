/*
 * Drives ChangeHandleViewModel through a fixture whose updater records each handle it is sent and
 * then waits on a Gate. A test can therefore see the busy state before letting the save succeed
 * (open) or fail (fail), then calls settle() before checking the outcome. The tests cover which
 * typed values enable saving, how the service's refusal is shown while the form stays editable,
 * the saved signal on success, and that saving the current handle goes back without calling the
 * updater.
 */
#include "screens/ChangeHandleViewModel.h"

#include "Gate.h"
#include "records/HandleRule.h"
#include "records/PlimzetError.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

class ChangeHandleForm : public ::testing::Test {
protected:
    void SetUp() override {
        // The returned Profile echoes the handle it was sent, so the saved signal shows what the
        // view model passed on.
        vm.setUpdater([this](QString handle) -> QCoro::Task<Profile> {
            sent.append(handle);
            co_await gate.pass();
            co_return Profile{"id-me", "", handle, "Me", std::nullopt, "2026-01-01T00:00:00Z"};
        });
        // The field starts with this handle, and the handle is also the value compared against
        // when deciding whether saving is allowed.
        vm.setCurrentHandle("alice");
    }

    Gate gate;
    ChangeHandleViewModel vm;
    QStringList sent;
};

TEST_F(ChangeHandleForm, SaveIsEnabledOnlyForAnotherNonEmptyHandle) {
    struct Case {
        QString typed;
        QString field;
        bool canSave;
    };
    // The field shows typed text normalised: trimmed, lowercased, with spaces, punctuation and a
    // leading @ dropped, so "Bob Smith!" becomes "bobsmith". Saving needs a non-empty value that
    // differs from the current handle. It does not require HandleRule to pass, since "øre" may be
    // saved.
    const QList<Case> cases{
        {"alice", "alice", false},
        {"ALICE", "alice", false},
        {" alice ", "alice", false},
        {"", "", false},
        {"   ", "", false},
        {"alice2", "alice2", true},
        {"Bob Smith!", "bobsmith", true},
        {"@carol", "carol", true},
        {"øre", "øre", true},
    };
    EXPECT_EQ(vm.value(), "alice");
    EXPECT_FALSE(vm.canSave());
    for (const Case &c : cases) {
        vm.setValue(c.typed);
        EXPECT_EQ(vm.value(), c.field) << c.typed.toStdString();
        EXPECT_EQ(vm.canSave(), c.canSave) << c.typed.toStdString();
    }
}

TEST_F(ChangeHandleForm, TheServicesRefusalShowsAndTheFormStaysOpen) {
    const QList<QString> refusals{HandleRule::message(), QStringLiteral("That handle is taken.")};
    for (const QString &message : refusals) {
        // "ab" is shorter than HandleRule accepts, yet save still sends it and leaves the refusal
        // to the service.
        vm.setValue("ab");
        vm.save();
        EXPECT_TRUE(vm.busy());
        EXPECT_FALSE(vm.canSave());
        EXPECT_EQ(vm.saveLabel(), "Saving…");
        gate.fail(std::make_exception_ptr(PlimzetError(message)));
        settle();
        EXPECT_EQ(vm.error(), message);
        EXPECT_FALSE(vm.busy());
        EXPECT_EQ(vm.value(), "ab");
        EXPECT_TRUE(vm.canSave());
        gate.failure = nullptr;
    }
    // Each round reached the updater exactly once.
    EXPECT_EQ(sent, (QStringList{"ab", "ab"}));
}

TEST_F(ChangeHandleForm, ASuccessfulSaveHandsOverTheUpdatedProfile) {
    QSignalSpy saved(&vm, &ChangeHandleViewModel::saved);
    vm.setValue("Alice_2");
    vm.save();
    gate.open();
    settle();
    ASSERT_EQ(saved.size(), 1);
    // The profile carries the normalised "alice_2", because the updater echoes what the view model
    // gave it.
    EXPECT_EQ(saved[0][0].value<Profile>().handle, "alice_2");
    EXPECT_FALSE(vm.busy());
    EXPECT_EQ(vm.error(), QString());
}

TEST_F(ChangeHandleForm, SavingTheSameHandleOnlyGoesBack) {
    QSignalSpy back(&vm, &ChangeHandleViewModel::back);
    // "ALICE" normalises to the current handle, so save emits back at once, with no request and no
    // busy state.
    vm.setValue("ALICE");
    vm.save();
    EXPECT_EQ(back.size(), 1);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(vm.busy());
}

} // namespace
