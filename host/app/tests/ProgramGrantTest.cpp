#include "host/app/ProgramGrant.h"
#include "cache/bridge/SqlModule.h"
#include "cache/vault/VaultModule.h"
#include "host/opener/OpenerModule.h"
#include "host/opener/UrlOpener.h"

#include <gtest/gtest.h>

namespace varnholt {
namespace {

class NoOpener final : public UrlOpener {
public:
    void open_url(const std::string&) override { }
};

// The grant is derived from the modules, so it must come out as the
// program's fixed allow-list: exactly these eight commands, to local pages of
// the main window alone.
TEST(ProgramGrant, AdmitsExactlyTheModulesCommandsToTheMainWindowsLocalPages)
{
    ModuleRegistry modules;
    modules.add(make_opener_module(std::make_shared<NoOpener>()));
    // The directory is handed over as a function, and no command is run that would need it.
    modules.add(make_sql_module([] { return std::filesystem::path("/nonexistent"); }));
    modules.add(make_vault_module([]() -> std::unique_ptr<TokenProtector> { return nullptr; }));
    const CommandGrant grant = program_grant(modules, "main");

    // The baseline source: each refusal below changes either the window or the page's origin, so
    // it shows which of the two was decisive.
    const CallSource main_local { true, "varnholt://localhost/index.html", "main", "main" };
    for (const char* command : { "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close",
             "plugin:opener|open_url", "plugin:vault|protect", "plugin:vault|unprotect", "plugin:vault|forget" }) {
        EXPECT_TRUE(grant.admits(command, main_local)) << command;
        EXPECT_FALSE(grant.admits(command, { true, main_local.page_url, "other", "other" })) << command;
        EXPECT_FALSE(grant.admits(command, { false, "https://example.com/", "main", "main" })) << command;
    }
    // Unknown commands of known modules, an unknown module, and a real command without its
    // `plugin:` prefix.
    for (const char* command : { "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "plugin:sql|attach",
             "plugin:fs|read", "sql|load" })
        EXPECT_FALSE(grant.admits(command, main_local)) << command;
    ASSERT_NE(grant.scope("opener"), nullptr);
    // Contrast with `opener`: a module that offers no scope is absent from the map.
    EXPECT_EQ(grant.scope("sql"), nullptr);
}

} // namespace
} // namespace varnholt
