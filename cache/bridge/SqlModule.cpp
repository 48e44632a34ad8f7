#include "SqlModule.h"

#include "bridge/CommandFailure.h"

namespace varnholt {
namespace {

class SqlModule final : public CommandModule {
public:
    explicit SqlModule(std::function<std::filesystem::path()> config_dir)
        : m_config_dir(std::move(config_dir))
    {
    }

    std::string_view name() const override { return "sql"; }

    CommandHandler handler(std::string_view) const override { return {}; }

private:
    std::function<std::filesystem::path()> m_config_dir;
};

} // namespace

std::unique_ptr<CommandModule> make_sql_module(std::function<std::filesystem::path()> config_dir)
{
    return std::make_unique<SqlModule>(std::move(config_dir));
}

} // namespace varnholt
