#include "OpenerModule.h"

#include "OpenerErrors.h"
#include "UrlOpener.h"
#include "UrlScope.h"
#include "bridge/CommandFailure.h"

namespace varnholt {

namespace {

class OpenerModule final : public CommandModule {
public:
    explicit OpenerModule(std::shared_ptr<UrlOpener> opener)
        : m_opener(std::move(opener))
    {
    }

    std::string_view name() const override { return "opener"; }

    CommandHandler handler(std::string_view command) const override
    {
        if (command == "open_url") {
            return [opener = m_opener](const CommandArgs& args) -> Json {
                std::string url = args.required_string("url");
                std::optional<std::string> with = args.optional_string("with");
                if (!UrlScope(args.scope()).allows(url, with))
                    throw CommandFailure(opener_errors::not_allowed_to_open(url, with));
                opener->open_url(url);
                return nullptr;
            };
        }
        if (command == "reveal_item_in_dir") {
            return [opener = m_opener](const CommandArgs& args) -> Json {
                opener->reveal_item(std::filesystem::path(args.required_string("path")));
                return nullptr;
            };
        }
        return {};
    }

private:
    std::shared_ptr<UrlOpener> m_opener;
};

} // namespace

std::unique_ptr<CommandModule> make_opener_module()
{
    return make_opener_module(make_system_url_opener());
}

std::unique_ptr<CommandModule> make_opener_module(std::shared_ptr<UrlOpener> opener)
{
    return std::make_unique<OpenerModule>(std::move(opener));
}

} // namespace varnholt
