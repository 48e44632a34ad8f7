/*
 * Provides the `open_url` command and the default list of URL patterns that goes with it. A call
 * passes through two gates before the opener sees it: the scope granted to the caller, then
 * handler_url(), which refuses or rewrites the address. Either one throws CommandFailure, so a
 * refused URL never reaches the opener.
 */
#include "host/opener/OpenerModule.h"

#include "host/dispatch/CommandFailure.h"
#include "host/opener/HandlerUrl.h"
#include "host/opener/OpenerErrors.h"
#include "host/opener/UrlOpener.h"
#include "host/opener/UrlScope.h"

namespace varnholt {

namespace {

class OpenerModule final : public CommandModule {
public:
    explicit OpenerModule(std::shared_ptr<UrlOpener> opener)
        : m_opener(std::move(opener))
    {
    }

    std::string_view name() const override { return "opener"; }
    std::vector<std::string_view> commands() const override { return { "open_url" }; }

    std::shared_ptr<const ModuleScope> grant_scope() const override { return opener_url_scope(); }

    CommandHandler handler(std::string_view command) const override
    {
        if (command == "open_url") {
            // The handler holds its own shared_ptr instead of `this`, so it stays valid even if it
            // outlives the module.
            return [opener = m_opener](const CommandArgs& args) -> Json {
                std::string url = args.required_string("url");
                std::optional<std::string> with = args.optional_string("with");
                // The scope judges the URL as the page sent it, before any rewriting, and a
                // refusal quotes that same text.
                if (!UrlScope(args.scope()).allows(url, with))
                    throw CommandFailure(opener_errors::not_allowed_to_open(url, with));
                opener->open_url(handler_url(url));
                return nullptr;
            };
        }
        // An unknown command yields an empty handler, which must not be called.
        return {};
    }

private:
    std::shared_ptr<UrlOpener> m_opener;
};

} // namespace

std::shared_ptr<const ModuleScope> opener_url_scope()
{
    auto urls = std::make_shared<ModuleScope>();
    for (const char* pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        urls->allowed.push_back(Json { { "url", pattern } });
    return urls;
}

std::unique_ptr<CommandModule> make_opener_module(std::shared_ptr<UrlOpener> opener)
{
    return std::make_unique<OpenerModule>(std::move(opener));
}

} // namespace varnholt
