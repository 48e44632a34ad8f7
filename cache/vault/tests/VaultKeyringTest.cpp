#include "cache/vault/tests/VaultCalls.h"
#include "host/platform/linux/SecretServiceKeyStore.h"
#include "host/protection/Base64.h"
#include "host/protection/ProtectionErrors.h"
#include "host/protection/SealedTokenProtector.h"
#include "host/protection/tests/MemoryKeyStore.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>

using namespace varnholt;
using namespace varnholt::testing;

namespace {

const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.operator-token.c2lnbmF0dXJl";
const std::regex kPaddedBase64("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");

} // namespace

TEST(VaultKeyring, ProtectsWithAKeyKeptInTheKeyring)
{
    const auto vault = make_vault_module(platform::make_user_token_protector);
    const std::string first = call_vault(*vault, "protect", kToken).get<std::string>();
    const std::string second = call_vault(*vault, "protect", kToken).get<std::string>();

    EXPECT_NE(first, second);
    for (const auto& text : { first, second }) {
        EXPECT_TRUE(std::regex_match(text, kPaddedBase64)) << text;
        EXPECT_EQ(text.find(kToken), std::string::npos);
        EXPECT_EQ(base64_decode(text)->find("operator-token"), std::string::npos);
        EXPECT_EQ(call_vault(*vault, "unprotect", text), kToken);
    }

    // A later run of the program finds the same key in the keyring.
    const auto next_run = make_vault_module(platform::make_user_token_protector);
    EXPECT_EQ(call_vault(*next_run, "unprotect", first), kToken);
    const std::string unicode = "t\xc3\xb6ken \xe2\x9c\x93";
    EXPECT_EQ(call_vault(*next_run, "unprotect", call_vault(*vault, "protect", unicode).get<std::string>()), unicode);
}

// The connection a start-up makes ahead is the one the first read then uses,
// with the session that reading a key needs already open.
TEST(VaultKeyring, ConnectingAheadLeavesTheSharedConnectionWithItsSession)
{
    const auto shared_has_session = [] {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        const bool session = service && (secret_service_get_flags(service) & SECRET_SERVICE_OPEN_SESSION);
        if (service)
            g_object_unref(service);
        secret_service_disconnect();
        return session;
    };
    secret_service_disconnect();
    EXPECT_FALSE(shared_has_session());

    bool done = false;
    platform::SecretServiceKeyStore::connect_ahead([&] { done = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done);
    EXPECT_TRUE(shared_has_session());
}

TEST(VaultKeyring, UnreadableTextsFailCleanly)
{
    const auto vault = make_vault_module(platform::make_user_token_protector);
    const std::string good = call_vault(*vault, "protect", kToken).get<std::string>();
    std::string damaged = good;
    damaged[good.size() / 2] = damaged[good.size() / 2] == 'A' ? 'B' : 'A';
    auto foreign_protector
        = SealedTokenProtector(std::make_unique<MemoryKeyStore>(base64_encode(std::string(32, 'x'))));
    const std::string foreign = base64_encode(foreign_protector.protect(kToken));

    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        { "damaged", damaged, protection_errors::damaged_or_foreign() },
        { "truncated", good.substr(0, 32), protection_errors::truncated() },
        { "truncated to a tag", good.substr(0, good.size() - 4), protection_errors::damaged_or_foreign() },
        { "foreign key", foreign, protection_errors::damaged_or_foreign() },
        { "plain token", kToken, protection_errors::not_base64() },
        { "unpadded", good.substr(0, good.size() - 1), protection_errors::not_base64() },
        { "url alphabet", "-_-_", protection_errors::not_base64() },
        { "line break", good.substr(0, 8) + "\n" + good.substr(8), protection_errors::not_base64() },
    };
    for (const auto& c : cases) {
        const std::string message = vault_failure(*vault, "unprotect", c.text);
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(message.find("operator-token"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(vault->handler("seal"));
}

TEST(VaultKeyring, NoSecretServiceFailsCleanly)
{
    // A fresh process, so no earlier connection to the bus is reused.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnholt-bus", 1);
            const auto vault = make_vault_module(platform::make_user_token_protector);
            const std::string protect = vault_failure(*vault, "protect", kToken);
            const std::string unprotect = vault_failure(*vault, "unprotect", "AQID");
            std::cerr << "protect: " << protect << "\nunprotect: " << unprotect << "\n";
            const std::string unavailable = "token protection is unavailable: no secret service (";
            const bool clean = protect.starts_with(unavailable) && unprotect == protection_errors::truncated()
                && vault_failure(*vault, "unprotect",
                    call_vault(
                        *make_vault_module(std::make_shared<SealedTokenProtector>(std::make_unique<MemoryKeyStore>())),
                        "protect", kToken)
                        .get<std::string>())
                       .starts_with(unavailable)
                && protect.find("operator-token") == std::string::npos;
            std::exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "protect: token protection is unavailable: no secret service");
}

namespace {

// The key item as the program keeps it, written or cleared from outside.
const SecretSchema& key_schema()
{
    static const SecretSchema schema = [] {
        SecretSchema built {};
        built.name = "com.varnholt.desktop";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return built;
    }();
    return schema;
}

void store_key_item(const char* secret)
{
    GError* error = nullptr;
    secret_password_store_sync(
        &key_schema(), SECRET_COLLECTION_DEFAULT, "planted", secret, nullptr, &error, "purpose", "token-key", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

void clear_key_items()
{
    GError* error = nullptr;
    secret_password_clear_sync(&key_schema(), nullptr, &error, "purpose", "token-key", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

} // namespace

TEST(VaultKeyring, ADamagedOrForeignKeyItemIsReplacedAtTheNextSignIn)
{
    for (const char* planted : { "not a key", "c2hvcnQ=", "-----BEGIN PRIVATE KEY-----" }) {
        SCOPED_TRACE(planted);
        const auto earlier = make_vault_module(platform::make_user_token_protector);
        const std::string sealed = call_vault(*earlier, "protect", kToken).get<std::string>();
        store_key_item(planted);

        // The session it sealed is unreadable now; the next sign-in still works.
        const auto vault = make_vault_module(platform::make_user_token_protector);
        EXPECT_EQ(vault_failure(*vault, "unprotect", sealed), protection_errors::stored_key_damaged());
        const std::string fresh = call_vault(*vault, "protect", kToken).get<std::string>();
        EXPECT_EQ(call_vault(*make_vault_module(platform::make_user_token_protector), "unprotect", fresh), kToken);
        EXPECT_EQ(vault_failure(*vault, "unprotect", sealed), protection_errors::damaged_or_foreign());
    }
}

namespace {

// Two programs' views of one keyring, in the worst order for creating the
// first key: both find no key before either stores one, each looks again
// before storing (given up to a second, which a program that waits for the
// other to finish does not take), and the second key is stored only after
// the first program has read its own key back to seal with.
struct KeyRace {
    std::latch both_found_none { 2 };
    std::mutex mutex;
    std::condition_variable changed;
    int none_answers = 0;
    int writers = 0;
    bool first_writer_read_back = false;
};

class RacingKeyStore final : public KeyStore {
public:
    explicit RacingKeyStore(KeyRace& race)
        : m_race(race)
    {
    }
    std::optional<SensitiveText> read() override
    {
        auto stored = m_store.read();
        {
            const std::lock_guard lock(m_race.mutex);
            m_race.none_answers += stored ? 0 : 1;
            m_race.first_writer_read_back = m_race.first_writer_read_back || m_wrote_first;
            m_race.changed.notify_all();
        }
        if (!stored && !m_found_none) {
            m_found_none = true;
            m_race.both_found_none.arrive_and_wait();
        }
        return stored;
    }
    void write(std::string_view key_text) override
    {
        {
            std::unique_lock lock(m_race.mutex);
            m_race.changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_race.none_answers >= 4; });
            m_wrote_first = m_race.writers++ == 0;
            m_race.changed.wait(lock, [&] { return m_wrote_first || m_race.first_writer_read_back; });
        }
        m_store.write(key_text);
    }
    void remove() override { m_store.remove(); }
    std::unique_ptr<Lock> lock() override { return m_store.lock(); }

private:
    platform::SecretServiceKeyStore m_store;
    KeyRace& m_race;
    bool m_found_none = false;
    bool m_wrote_first = false;
};

} // namespace

TEST(VaultKeyring, TwoProgramsCreatingTheFirstKeyAtOnceEndWithOneKey)
{
    clear_key_items();
    KeyRace race;
    SealedTokenProtector a(std::make_unique<RacingKeyStore>(race));
    SealedTokenProtector b(std::make_unique<RacingKeyStore>(race));
    auto sealed_a = std::async(std::launch::async, [&] { return base64_encode(a.protect(kToken)); });
    auto sealed_b = std::async(std::launch::async, [&] { return base64_encode(b.protect(kToken)); });

    // The next start of either program opens what both sealed.
    const auto next = make_vault_module(platform::make_user_token_protector);
    EXPECT_EQ(vault_failure(*next, "unprotect", sealed_a.get()), "(no failure)");
    EXPECT_EQ(vault_failure(*next, "unprotect", sealed_b.get()), "(no failure)");
}

TEST(VaultKeyring, ForgettingDropsTheKeyForThisAndLaterRuns)
{
    const auto vault = make_vault_module(platform::make_user_token_protector);
    const std::string sealed = call_vault(*vault, "protect", kToken).get<std::string>();
    EXPECT_EQ(call_vault(*vault, "forget", ""), true);

    EXPECT_EQ(vault_failure(*vault, "unprotect", sealed), protection_errors::no_key_stored());
    const auto next_run = make_vault_module(platform::make_user_token_protector);
    EXPECT_EQ(vault_failure(*next_run, "unprotect", sealed), protection_errors::no_key_stored());
    EXPECT_EQ(call_vault(*next_run, "forget", ""), true);
    const std::string again = call_vault(*next_run, "protect", kToken).get<std::string>();
    EXPECT_EQ(call_vault(*vault, "unprotect", again), kToken);
}
