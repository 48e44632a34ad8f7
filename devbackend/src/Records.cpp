/*
 * Maps records to the JSON objects clients receive, with one to_json() overload per record type.
 * Optional values that are absent go out as null, so the set of members stays the same.
 */
#include "devbackend/src/Records.h"

namespace varnholt::devbackend {

namespace {

template<typename T>
Json or_null(const std::optional<T>& value)
{
    // Both branches are built as Json because the conditional operator needs a common type.
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

Json to_json(const User& user)
{
    // A braced list made up of pairs that start with a string becomes a JSON object, not an array.
    return { { "id", user.id }, { "email", user.email }, { "name", user.name }, { "role", user.role } };
}

Json to_json(const Org& org)
{
    return { { "id", org.id }, { "name", org.name }, { "slug", org.slug } };
}

Json to_json(const Connection& c)
{
    return { { "provider", c.provider }, { "status", c.status }, { "authKind", c.auth_kind },
        { "externalAccountLabel", or_null(c.account_label) }, { "updatedAt", c.updated_at } };
}

Json to_json(const Job& job)
{
    return { { "id", job.id }, { "provider", job.provider }, { "status", job.status }, { "message", job.message },
        { "createdAt", job.created_at }, { "startedAt", or_null(job.started_at) },
        { "finishedAt", or_null(job.finished_at) } };
}

Json to_json(const SyncError& error)
{
    // The id gains a prefix, so error 7 is sent as "err_7", while jobId carries the plain job id.
    return { { "id", "err_" + std::to_string(error.id) }, { "provider", error.provider },
        { "severity", error.severity }, { "message", error.message }, { "createdAt", error.created_at },
        { "jobId", or_null(error.job_id) } };
}

Json to_json(const Summary& s)
{
    return { { "queued", s.queued }, { "running", s.running }, { "failed", s.failed },
        { "succeededToday", s.succeeded } };
}

} // namespace varnholt::devbackend
