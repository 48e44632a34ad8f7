#include "cache/vault/VaultModule.h"

#include "host/dispatch/CommandFailure.h"
#include "host/protection/Base64.h"
#include "host/protection/ProtectionErrors.h"
#include "host/protection/TokenProtector.h"

#include <mutex>

namespace varnholt {
namespace {

// The protector is made on first use, on a worker thread, so that a protector
// that cannot start fails the call rather than the host's start-up.
class LazyProtector final : public TokenProtector {
public:
    explicit LazyProtector(std::function<std::unique_ptr<TokenProtector>()> make)
        : m_make(std::move(make))
    {
    }

    std::string protect(std::string_view token) override { return get().protect(token); }
    std::string unprotect(std::string_view sealed) override { return get().unprotect(sealed); }
    void forget() override { get().forget(); }

private:
    TokenProtector& get()
    {
        std::lock_guard lock(m_mutex);
        if (!m_protector)
            m_protector = m_make();
        return *m_protector;
    }

    std::function<std::unique_ptr<TokenProtector>()> m_make;
    std::mutex m_mutex;
    std::unique_ptr<TokenProtector> m_protector;
};

class VaultModule final : public CommandModule {
public:
    explicit VaultModule(std::shared_ptr<TokenProtector> protector)
        : m_protector(std::move(protector))
    {
    }

    std::string_view name() const override { return "vault"; }
    std::vector<std::string_view> commands() const override { return { "protect", "unprotect", "forget" }; }

    CommandHandler handler(std::string_view command) const override
    {
        if (command == "protect")
            return [protector = m_protector](const CommandArgs& args) {
                const std::string token = args.required_string("data");
                return Json(base64_encode(guarded([&] { return protector->protect(token); })));
            };
        if (command == "unprotect")
            return [protector = m_protector](const CommandArgs& args) {
                const auto sealed = base64_decode(args.required_string("data"));
                if (!sealed)
                    throw CommandFailure(protection_errors::not_base64());
                return Json(guarded([&] { return protector->unprotect(*sealed); }));
            };
        if (command == "forget")
            return [protector = m_protector](const CommandArgs&) {
                guarded([&] {
                    protector->forget();
                    return std::string();
                });
                return Json(true);
            };
        return {};
    }

    // A keyring may prompt the user and wait on the answer for as long as
    // the user takes: such calls must not hold up the other modules' workers.
    bool calls_may_park() const override { return true; }

private:
    template<typename Step>
    static std::string guarded(Step step)
    {
        try {
            return step();
        } catch (const ProtectionFailure& failure) {
            throw CommandFailure(failure.what());
        }
    }

    std::shared_ptr<TokenProtector> m_protector;
};

} // namespace

std::unique_ptr<CommandModule> make_vault_module(std::function<std::unique_ptr<TokenProtector>()> make_protector)
{
    return make_vault_module(std::make_shared<LazyProtector>(std::move(make_protector)));
}

std::unique_ptr<CommandModule> make_vault_module(std::shared_ptr<TokenProtector> protector)
{
    return std::make_unique<VaultModule>(std::move(protector));
}

} // namespace varnholt
