/*
 * Tests the onboarding form's view model, with its handle lookup and profile creation replaced by
 * coroutines that the test holds open. Each availability lookup waits behind its own gate in
 * Lookups, so a test can answer lookups late, out of order or with a failure. The creator records
 * its arguments and then waits behind the fixture's single creation gate. Real time must pass
 * between typing and a lookup, because the model waits out a debounce before asking. Assertions
 * read the cleaned handle, the status and its text line, whether Continue is offered, the busy
 * flag and the error.
 */
#include "screens/OnboardingViewModel.h"

#include "Gate.h"
#include "records/PlimzetError.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using namespace plimzet;
using namespace std::chrono_literals;

namespace {

using Status = OnboardingViewModel::Status;

// Availability lookups held open one by one, so that answers can arrive in any order.
struct Lookups {
    // One lookup as asked: the value it was asked about, the gate holding it back, and the answer
    // it returns once let through.
    struct Pending {
        QString value;
        std::unique_ptr<Gate> gate = std::make_unique<Gate>();
        bool answer = true;
    };
    // Each Pending sits behind a unique_ptr, so the pointer ask keeps stays valid when later
    // lookups make the vector grow.
    std::vector<std::unique_ptr<Pending>> calls;

    // The call is recorded before suspending, so values() lists a lookup as soon as it starts,
    // answered or not.
    QCoro::Task<bool> ask(QString value) {
        calls.push_back(std::make_unique<Pending>());
        Pending *pending = calls.back().get();
        pending->value = value;
        co_await pending->gate->pass();
        co_return pending->answer;
    }
    // Indexes count lookups in the order they started, and at() throws for one not yet started;
    // after opening the gate it settles so the model has taken the answer before the test checks
    // it.
    void answer(std::size_t index, bool free) {
        calls.at(index)->answer = free;
        calls.at(index)->gate->open();
        settle();
    }
    QStringList values() const {
        QStringList out;
        for (const auto &call : calls)
            out.append(call->value);
        return out;
    }
};

class OnboardingForm : public ::testing::Test {
protected:
    void SetUp() override {
        vm.setDebounce(debounce);
        // Every lookup the model starts goes through lookups, in the order the model asks.
        vm.setChecker([this](QString value) { return lookups.ask(std::move(value)); });
        vm.setCreator([this](QString handle, QString displayName,
                             std::optional<QString> avatarURL) -> QCoro::Task<Profile> {
            created.append({handle, displayName, avatarURL.value_or("<none>")});
            co_await creation.pass();
            co_return Profile{"id-me", "", handle, displayName, avatarURL, "2026-01-01T00:00:00Z"};
        });
    }

    // Longer than the debounce wait, so that a lookup it scheduled has started.
    void passTheWait() { QTest::qWait(int(debounce.count()) * 3); }

    // With 40 ms here, passTheWait waits 120 ms.
    const std::chrono::milliseconds debounce{40};
    Lookups lookups;
    Gate creation;
    QList<QStringList> created;
    OnboardingViewModel vm;
};

TEST_F(OnboardingForm, TypingIsCleanedAndTheStatusLineFollowsTheRule) {
    struct Case {
        QString typed;
        QString field;
        Status status;
        QString line;
    };
    // Characters outside the rule's alphabet are dropped and capitals lowered, so a hyphen or a
    // leading @ disappears; a letter with a diacritic is kept but breaks the rule, and 21
    // characters break it while 20 pass.
    const QList<Case> cases{
        {"", "", Status::Empty, "3–20 chars: a–z, 0–9, underscore."},
        {"Alice-Smith", "alicesmith", Status::Unknown, " "},
        {"a b", "ab", Status::BreaksRule, "Must be 3–20 chars: a–z, 0–9, underscore."},
        {"@Bob.Jones", "bobjones", Status::Unknown, " "},
        {"zoë_1", "zoë_1", Status::BreaksRule, "Must be 3–20 chars: a–z, 0–9, underscore."},
        {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu", Status::BreaksRule,
         "Must be 3–20 chars: a–z, 0–9, underscore."},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", Status::Unknown, " "},
    };
    for (const Case &c : cases) {
        vm.setHandle(c.typed);
        EXPECT_EQ(vm.handle(), c.field) << c.typed.toStdString();
        EXPECT_EQ(vm.status(), c.status) << c.typed.toStdString();
        EXPECT_EQ(vm.statusText(), c.line) << c.typed.toStdString();
        // No case can submit, because no lookup has been answered yet.
        EXPECT_FALSE(vm.canSubmit()) << c.typed.toStdString();
    }
}

// A typed character the handle cannot hold is dropped from the field too: the field is told the
// handle again even though the handle itself did not change.
TEST_F(OnboardingForm, TheFieldIsToldTheHandleAgainWhenTypingAddsNothing) {
    vm.setHandle("cora");
    QSignalSpy told(&vm, &OnboardingViewModel::handleChanged);
    vm.setHandle("cora-");
    EXPECT_EQ(vm.handle(), "cora");
    // The cleaned text equals the handle already held, yet one change signal goes out so that the
    // field drops the rejected character.
    EXPECT_EQ(told.size(), 1);
    vm.setHandle("cora");
    EXPECT_EQ(told.size(), 1) << "the same handle typed exactly changes nothing";
    passTheWait();
    EXPECT_EQ(lookups.values(), QStringList{"cora"}) << "no second lookup for the same handle";
}

TEST_F(OnboardingForm, AFailedCreationForgetsTheAvailability) {
    vm.setHandle("alice");
    passTheWait();
    // The first lookup answers free, so submit is allowed and reaches the held creator.
    lookups.answer(0, true);
    vm.submit();
    creation.fail(std::make_exception_ptr(PlimzetError("That handle is taken.")));
    settle();
    EXPECT_EQ(vm.error(), "That handle is taken.");
    EXPECT_EQ(vm.statusText(), " ") << "no \"Available\" beside the error";
    passTheWait();
    // After the failure the same handle is asked about again; that second lookup, index 1, now
    // answers taken.
    lookups.answer(1, false);
    EXPECT_EQ(vm.statusText(), "Taken");
    EXPECT_FALSE(vm.canSubmit());
}

TEST_F(OnboardingForm, OnlyAValueHeldForTheWaitIsLookedUpAndOnlyValidOnes) {
    // The first value is replaced before its wait ends, so only the second reaches a lookup.
    vm.setHandle("abc");
    vm.setHandle("abcd");
    passTheWait();
    EXPECT_EQ(lookups.values(), QStringList{"abcd"});
    EXPECT_EQ(vm.statusText(), " ");

    vm.setHandle("ab");
    vm.setHandle("abcdefghijklmnopqrstu");
    passTheWait();
    EXPECT_EQ(lookups.values(), QStringList{"abcd"}) << "values that break the rule are never looked up";

    lookups.answer(0, true);
    // Lookup 0 was for the four-letter value, but the field now holds the over-long one, so its
    // answer must leave the status alone.
    EXPECT_EQ(vm.status(), Status::BreaksRule) << "the answer for an older value is dropped";
}

TEST_F(OnboardingForm, ALateAnswerNeverOverwritesANewerOne) {
    vm.setHandle("first");
    passTheWait();
    vm.setHandle("second");
    passTheWait();
    ASSERT_EQ(lookups.values(), (QStringList{"first", "second"}));

    // The newer lookup is answered first; the older one then arrives with the opposite answer and
    // must be ignored.
    lookups.answer(1, false);
    EXPECT_EQ(vm.status(), Status::Taken);
    EXPECT_EQ(vm.statusText(), "Taken");
    lookups.answer(0, true);
    EXPECT_EQ(vm.status(), Status::Taken);
    EXPECT_FALSE(vm.canSubmit());
}

TEST_F(OnboardingForm, ContinueIsOfferedOnlyWhileTheHandleIsKnownToBeFree) {
    vm.setHandle("alice");
    passTheWait();
    EXPECT_FALSE(vm.canSubmit());
    lookups.answer(0, true);
    EXPECT_EQ(vm.statusText(), "Available ✓");
    EXPECT_TRUE(vm.canSubmit());
    // An empty display name is accepted.
    EXPECT_EQ(vm.displayName(), QString()) << "an empty display name does not hold Continue back";

    vm.setHandle("alice2");
    // Any change of handle withdraws Continue until the new value has been looked up.
    EXPECT_FALSE(vm.canSubmit());
    EXPECT_EQ(vm.statusText(), " ");
}

TEST_F(OnboardingForm, AFailedLookupLeavesTheLineBlank) {
    vm.setHandle("alice");
    passTheWait();
    // The lookup ends in an exception instead of an answer.
    lookups.calls.at(0)->gate->fail(std::make_exception_ptr(PlimzetError("offline")));
    settle();
    EXPECT_EQ(vm.status(), Status::Unknown);
    EXPECT_EQ(vm.statusText(), " ");
    EXPECT_FALSE(vm.canSubmit());
}

TEST_F(OnboardingForm, CreatingTheProfileShowsItsFailureAndKeepsTheFields) {
    vm.setDisplayName("Alice A.");
    vm.setAvatarURL("https://example.com/a.png");
    vm.setHandle("alice");
    passTheWait();
    lookups.answer(0, true);

    QSignalSpy done(&vm, &OnboardingViewModel::created);
    vm.submit();
    EXPECT_TRUE(vm.busy());
    EXPECT_EQ(vm.submitLabel(), "Saving…");
    EXPECT_FALSE(vm.canSubmit());
    // A second press while the first creation is still held; the created list below shows it
    // started nothing.
    vm.submit();
    creation.fail(std::make_exception_ptr(PlimzetError("That handle is taken.")));
    settle();
    EXPECT_EQ(created.size(), 1) << "a second press while saving creates nothing";
    EXPECT_EQ(vm.error(), "That handle is taken.");
    EXPECT_FALSE(vm.busy());
    EXPECT_EQ(vm.submitLabel(), "Continue");
    EXPECT_EQ(vm.handle(), "alice");
    EXPECT_EQ(done.size(), 0);
    // The earlier answer is not shown beside the error; the handle is looked up again.
    EXPECT_EQ(vm.status(), Status::Unknown);
    EXPECT_FALSE(vm.canSubmit());
    passTheWait();
    // The failed creation made the model ask about the same handle again, as a second lookup.
    ASSERT_EQ(lookups.values(), (QStringList{"alice", "alice"}));
    lookups.answer(1, true);
    EXPECT_EQ(vm.statusText(), "Available ✓");

    vm.submit();
    EXPECT_EQ(vm.error(), QString()) << "a new attempt clears the last error";
    creation.open();
    settle();
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(created[1], (QStringList{"alice", "Alice A.", "https://example.com/a.png"}));
    EXPECT_EQ(done.size(), 1);
    // created has been emitted, but busy stays set until finishSubmit is called.
    EXPECT_TRUE(vm.busy()) << "busy until the owner has reloaded the session";
    vm.finishSubmit();
    EXPECT_FALSE(vm.busy());
}

} // namespace
