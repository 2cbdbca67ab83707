#include "screens/DeleteAccountViewModel.h"

#include "Gate.h"
#include "records/PlimzetError.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

using namespace plimzet;

namespace {

class DeleteAccountConfirmation : public ::testing::Test {
protected:
    void SetUp() override {
        vm->setDeleter([this]() -> QCoro::Task<void> { co_await gate.pass(); });
    }

    Gate gate;
    std::unique_ptr<DeleteAccountViewModel> vm = std::make_unique<DeleteAccountViewModel>();
};

// A refusal shows its sentence and the confirmation can be pressed again; the next attempt clears
// it, and a success is reported once, with the buttons left disabled while the app signs out.
TEST_F(DeleteAccountConfirmation, AFailureShowsAndASecondPressDeletes) {
    QSignalSpy deleted(vm.get(), &DeleteAccountViewModel::deleted);
    EXPECT_EQ(vm->deleteLabel(), "Delete account");
    vm->confirm();
    EXPECT_TRUE(vm->busy());
    EXPECT_EQ(vm->deleteLabel(), "Deleting…");
    vm->confirm(); // a second press while the first runs starts nothing
    EXPECT_EQ(gate.entered, 1);
    gate.fail(std::make_exception_ptr(PlimzetError(QStringLiteral("Not signed in."))));
    settle();
    EXPECT_EQ(vm->error(), "Not signed in.");
    EXPECT_FALSE(vm->busy());
    EXPECT_EQ(deleted.size(), 0);

    vm->confirm();
    EXPECT_EQ(vm->error(), QString()) << "a new attempt clears the last failure";
    gate.open();
    settle();
    EXPECT_EQ(gate.entered, 2);
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_TRUE(vm->busy());
    vm->confirm();
    EXPECT_EQ(gate.entered, 2);
}

} // namespace
