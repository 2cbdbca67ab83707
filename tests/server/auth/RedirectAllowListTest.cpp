#include "auth/RedirectAllowList.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

TEST(RedirectAllowListTest, MatchesWholeAddressesAgainstGlobs) {
    const RedirectAllowList list({"plimzet://**", "http://localhost:3000/*", "https://app.example/cb?", " "});
    struct Case {
        const char *address;
        bool allowed;
    };
    const Case cases[] = {
        {"plimzet://auth-callback", true},
        {"plimzet://auth-callback?x=1#y", true},
        {"Plimzet://auth-callback", false},
        {"https://evil.example/?next=plimzet://auth-callback", false},
        {"plimzet:auth-callback", false},
        {"http://localhost:3000/callback", true},
        {"http://localhost:3000/a/b", false},
        {"http://localhost:3000.evil.example/", false},
        {"https://app.example/cb1", true},
        {"https://app.example/cb", false},
        {"https://app.example/cb/", false},
        {"https://appXexample/cb1", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(list.allows(c.address), c.allowed) << c.address;
}

} // namespace
