#include "host/app/ProgramParts.h"
#include "host/content/ContentEntry.h"
#include "host/content/ContentRequest.h"
#include "host/content/ContentTable.h"

#include <memory>
#include <stdexcept>

namespace varnholt {

platform::ContentHandler embedded_content_handler()
{
    auto table = std::make_shared<const ContentTable>(embedded_content_entries());
    // Every request falls back to the entry page, so without it the window
    // could show nothing at all.
    if (!table->find("/index.html"))
        throw std::runtime_error("the embedded content has no entry page");
    return [table](std::string_view address) { return answer_content_request(*table, address); };
}

} // namespace varnholt
