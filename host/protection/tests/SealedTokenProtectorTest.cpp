/*
 * Checks sealing, opening and forgetting against an in-memory key store. Most cases build a
 * Protector, seal through it and then inspect the store or open the result, often through a second
 * Protector holding the same key text or sharing the same store. Failures are compared as whole
 * messages, so each case also pins which check refused the input.
 */
#include "host/protection/SealedTokenProtector.h"

#include "host/protection/Base64.h"
#include "host/protection/ProtectionErrors.h"
#include "host/protection/tests/MemoryKeyStore.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

using namespace varnholt;
using varnholt::testing::MemoryKeyStore;

namespace {

constexpr std::string_view kToken = "eyJhbGciOiJIUzI1NiJ9.operator-token.signature";

// A well-formed stored key: 32 equal bytes, the length the cipher needs, as 44 Base64 characters.
// Different fills give different keys.
std::string key_text(char fill)
{
    return base64_encode(std::string(32, fill));
}

// Keeps a plain pointer to the store beside the protector that owns it, so a test can inspect or
// change the store. The pointer is valid only while `protector` lives.
struct Protector {
    explicit Protector(std::optional<std::string> key = std::nullopt)
        : Protector(std::make_unique<MemoryKeyStore>(std::move(key)))
    {
    }
    explicit Protector(std::unique_ptr<MemoryKeyStore> owned)
    {
        // Taken before the move below, which leaves `owned` null.
        store = owned.get();
        protector = std::make_unique<SealedTokenProtector>(std::move(owned));
    }
    MemoryKeyStore* store;
    std::unique_ptr<SealedTokenProtector> protector;
};

// Turns the expected exception into its message. Any other exception type passes through and fails
// the test.
std::string failure_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const ProtectionFailure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

} // namespace

TEST(SealedTokenProtector, FirstProtectionCreatesAKeyThatLaterProtectorsReuse)
{
    Protector first;
    const std::string sealed = first.protector->protect(kToken);
    ASSERT_TRUE(first.store->value());
    EXPECT_EQ(base64_decode(*first.store->value())->size(), 32u);

    // The second call finds the key at its first read, so the store sees no further write.
    first.protector->protect("another");
    EXPECT_EQ(first.store->writes(), 1);

    // A separate store given only the kept text, as after a restart.
    Protector later(first.store->value());
    EXPECT_EQ(later.protector->unprotect(sealed), kToken);
}

TEST(SealedTokenProtector, SealsWithVersionAndFreshNonceAndNoPlainText)
{
    Protector p(key_text('k'));
    const std::string a = p.protector->protect(kToken);
    const std::string b = p.protector->protect(kToken);
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<unsigned char>(a[0]), SealedTokenProtector::kFormatVersion);
    EXPECT_EQ(a.find("operator-token"), std::string::npos);
    EXPECT_EQ(p.protector->unprotect(a), kToken);
    EXPECT_EQ(p.protector->unprotect(b), kToken);
    // An empty token seals to 41 bytes, exactly the least that unprotect accepts.
    EXPECT_EQ(p.protector->unprotect(p.protector->protect("")), "");
}

TEST(SealedTokenProtector, RejectsAlteredOrForeignTextsWithoutRevealingTheToken)
{
    Protector p(key_text('k'));
    const std::string sealed = p.protector->protect(kToken);
    const std::string foreign = Protector(key_text('f')).protector->protect(kToken);

    auto flipped = [&](size_t at) {
        std::string copy = sealed;
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return copy;
    };
    std::string other_version = sealed;
    // The version is compared before the key is read, so this yields its own message and not a
    // failed tag.
    other_version[0] = 2;

    // The 45-byte token seals to 86 bytes: version at 0, nonce 1 to 24, ciphertext 25 to 69, tag
    // 70 to 85. Offsets 5, 30 and 85 therefore hit one part each. Cutting one byte leaves 85, well
    // above the minimum of 41, so that case passes the length check and fails at the tag.
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        { "empty", "", protection_errors::truncated() },
        { "header only", sealed.substr(0, 25), protection_errors::truncated() },
        { "tag cut short", sealed.substr(0, sealed.size() - 1), protection_errors::damaged_or_foreign() },
        { "unknown version", other_version, protection_errors::unknown_format() },
        { "nonce altered", flipped(5), protection_errors::damaged_or_foreign() },
        { "ciphertext altered", flipped(30), protection_errors::damaged_or_foreign() },
        { "tag altered", flipped(sealed.size() - 1), protection_errors::damaged_or_foreign() },
        { "other key", foreign, protection_errors::damaged_or_foreign() },
    };
    for (const auto& c : cases) {
        const std::string message = failure_of([&] { p.protector->unprotect(c.text); });
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(message.find(kToken), std::string::npos) << c.name;
    }
}

TEST(SealedTokenProtector, ADamagedOrForeignStoredKeyOpensNothingAndIsReplacedAtTheNextProtection)
{
    // Among these are text that is not Base64, valid Base64 of only 16 bytes, and a good key
    // followed by a newline, which the strict decoder refuses.
    for (const std::string& stored :
        { std::string("not base64!"), base64_encode(std::string(16, 'k')), std::string(""), key_text('k') + "\n" }) {
        Protector p(stored);
        // Sealed with the key that the newline entry contains, so even the matching key is refused
        // while its text is malformed.
        const std::string sealed_elsewhere = Protector(key_text('k')).protector->protect(kToken);
        EXPECT_EQ(
            failure_of([&] { p.protector->unprotect(sealed_elsewhere); }), protection_errors::stored_key_damaged())
            << stored;
        EXPECT_EQ(p.store->value(), stored) << "opening must not replace the key: " << stored;

        const std::string sealed = p.protector->protect(kToken);
        EXPECT_NE(p.store->value(), stored);
        EXPECT_EQ(base64_decode(p.store->value().value_or(""))->size(), 32u) << stored;
        // The replacement must be usable by a later start, not just by the protector that made it.
        EXPECT_EQ(Protector(p.store->value()).protector->unprotect(sealed), kToken) << stored;
    }

    const std::string sealed = Protector(key_text('k')).protector->protect(kToken);
    Protector keyless;
    EXPECT_EQ(failure_of([&] { keyless.protector->unprotect(sealed); }), protection_errors::no_key_stored());
    EXPECT_FALSE(keyless.store->value());
}

TEST(SealedTokenProtector, ConcurrentFirstUsesCreateOneKey)
{
    // Three protectors on one store: three programs of the same user.
    Protector p;
    Protector second(p.store->share());
    Protector third(p.store->share());
    // Holds the first writer inside the locks for 50 ms, so other calls can find no key and queue
    // behind it. Set before the threads start, because the delay itself is not guarded.
    p.store->set_write_delay(std::chrono::milliseconds(50));
    std::vector<std::future<std::string>> sealing;
    // Six rounds over three protectors make 18 calls. Calls on one protector meet at its mutex,
    // calls on different ones at the store's lock.
    for (int i = 0; i < 6; ++i)
        for (Protector* each : { &p, &second, &third })
            sealing.push_back(std::async(std::launch::async, [each] { return each->protector->protect(kToken); }));
    std::vector<std::string> sealed;
    for (auto& f : sealing)
        sealed.push_back(f.get());

    // Callers that waited read the store again under the lock and take the key they find there.
    EXPECT_EQ(p.store->writes(), 1);
    for (const auto& s : sealed)
        EXPECT_EQ(p.protector->unprotect(s), kToken);
}

TEST(SealedTokenProtector, ForgettingTheKeyLeavesNothingThatOpensEarlierTokens)
{
    Protector p;
    Protector other_program(p.store->share());
    const std::string sealed = p.protector->protect(kToken);

    // Takes effect on `p` at once, because a protector reads the store at each call and caches no
    // key.
    other_program.protector->forget();
    EXPECT_FALSE(p.store->value());
    EXPECT_EQ(failure_of([&] { p.protector->unprotect(sealed); }), protection_errors::no_key_stored());
    // Forgetting again, with no key, is no failure.
    p.protector->forget();

    const std::string next = p.protector->protect(kToken);
    EXPECT_EQ(p.protector->unprotect(next), kToken);
    // A key exists again, so the old text now gets as far as the tag check and fails there.
    EXPECT_EQ(failure_of([&] { p.protector->unprotect(sealed); }), protection_errors::damaged_or_foreign());
}

TEST(SealedTokenProtector, SealsWithTheKeyTheStoreKeptNotTheOneItWrote)
{
    Protector p;
    // The store keeps this key in place of the fresh one, so sealing works only with the key read
    // back after the write.
    p.store->keep_instead(key_text('w'));
    const std::string sealed = p.protector->protect(kToken);
    EXPECT_EQ(Protector(key_text('w')).protector->unprotect(sealed), kToken);
}
