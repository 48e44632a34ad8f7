#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

// These tests write to and lock the keyring they find; never let them near
// the developer's own, and only run them in the keyring state they expect.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* keyring = std::getenv("VARNHOLT_PRIVATE_KEYRING");
    if (!keyring || std::string_view(keyring) != VARNHOLT_KEYRING_STATE) {
        std::cerr << "refusing to run: these tests need a private keyring in the state \"" << VARNHOLT_KEYRING_STATE
                  << "\"; run them through ctest, or as scripts/with-keyring.sh " << argv[0] << "\n";
        return 1;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
