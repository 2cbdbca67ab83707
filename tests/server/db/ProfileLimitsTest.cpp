#include "DbTest.h"

namespace {

// The limits on a profile's name and picture, as onboarding meets them: a sentence the person can
// act on instead of the constraint's own text, and a picture address from the sign-in provider that
// is too long for the profile is left out rather than stopping the profile from being created.
class ProfileLimitsTest : public DbTest {
protected:
    Outcome create(const Person &who, const std::string &name, const std::optional<std::string> &avatar) {
        std::vector<std::string> params{who.id, who.handle, name};
        std::string sql = "insert into profiles (id, handle, display_name) values ($1, $2, $3) returning "
                          "coalesce(avatar_url, '(none)')";
        if (avatar) {
            params.push_back(*avatar);
            sql = "insert into profiles (id, handle, display_name, avatar_url) values ($1, $2, $3, $4) "
                  "returning coalesce(avatar_url, '(none)')";
        }
        return db->as(who.caller(), sql, params);
    }
};

TEST_F(ProfileLimitsTest, NamesOutsideTheLimitsAreRefusedWithASentence) {
    const Person dave = world->person("dave", false);
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"", "Enter a display name."},
        {std::string(101, 'x'), "A display name can be at most 100 characters long."},
    };
    for (const auto &c : cases) {
        const Outcome refused = create(dave, c.name, std::nullopt);
        EXPECT_EQ(refused.sqlstate, "23514") << c.name.size();
        EXPECT_EQ(refused.message, c.message) << c.name.size();
    }
    const Outcome created = create(dave, std::string(100, 'x'), std::nullopt);
    EXPECT_TRUE(created.ok()) << created.message;
}

TEST_F(ProfileLimitsTest, AnOverlongPictureAddressIsLeftOutOfANewProfile) {
    const Person dave = world->person("dave", false);
    const std::string longAddress = "https://pictures.example/" + std::string(2100, 'a');
    const Outcome created = create(dave, "Dave", longAddress);
    ASSERT_TRUE(created.ok()) << created.message;
    EXPECT_EQ(created.value(), "(none)");

    const Person erin = world->person("erin", false);
    const std::string fits = "https://pictures.example/" + std::string(2000, 'a');
    EXPECT_EQ(create(erin, "Erin", fits).value(), fits);

    // Set later by its owner, an address that long is refused with a sentence.
    const Outcome changed =
        db->as(dave.caller(), "update profiles set avatar_url = $2 where id = $1", {dave.id, longAddress});
    EXPECT_EQ(changed.sqlstate, "23514");
    EXPECT_EQ(changed.message, "A picture address can be at most 2,048 characters long.");
}

} // namespace
