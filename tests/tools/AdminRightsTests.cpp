// The rights check that guards every change of the protection, for the test user's own token
// and for one that holds Administrators for deny only.
#include "tools/AdminRights.h"

#include "tests/support/RestrictedToken.h"

#include <gtest/gtest.h>

namespace {

// Wine difference: the prefix's user is an administrator with the group in force, so the own
// token says yes; an unelevated token is made by holding the group for deny only.
TEST(AdminRights, OwnTokenOfTheTestUserIsAnAdministrator) {
    bool administrator = false;
    ASSERT_EQ(0u, TokenIsAdministrator(nullptr, administrator));
    EXPECT_TRUE(administrator);
}

TEST(AdminRights, AdministratorsForDenyOnlyIsNoAdministrator) {
    rallix_test::TokenWithoutAdministrators token(TokenImpersonation);
    ASSERT_NE(nullptr, token.Get());
    bool administrator = true;
    ASSERT_EQ(0u, TokenIsAdministrator(token.Get(), administrator));
    EXPECT_FALSE(administrator);
}

TEST(AdminRights, APrimaryTokenCannotBeAskedAbout) {
    rallix_test::TokenWithoutAdministrators token(TokenPrimary);
    ASSERT_NE(nullptr, token.Get());
    bool administrator = true;
    EXPECT_NE(0u, TokenIsAdministrator(token.Get(), administrator));
    EXPECT_TRUE(administrator) << "untouched on failure";
}

}  // namespace
