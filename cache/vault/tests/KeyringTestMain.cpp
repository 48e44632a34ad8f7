#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

// These tests write to and lock the keyring they find; never let them near
// the developer's own.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("VARNHOLT_PRIVATE_KEYRING")) {
        std::cerr << "refusing to run: these tests need a private keyring; run them as "
                     "scripts/with-keyring.sh " << argv[0] << "\n";
        return 1;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
