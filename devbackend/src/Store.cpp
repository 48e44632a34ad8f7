/*
 * Keeps the backend's state in one SQLite database and turns rows into the plain structs of the
 * header. Each public method takes the mutex, prepares its statement, binds from index 1 and reads
 * columns from index 0. The helpers in the unnamed namespace take no lock and expect the caller to
 * hold it. Public methods must not call each other, because the mutex is not recursive. Jobs enter
 * as queued and move on only through advance_jobs(), which also opens and resolves errors.
 */
#include "devbackend/src/Store.h"

#include "devbackend/src/Messages.h"

namespace varnholt::devbackend {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Runs on every opening, so each statement must tolerate existing objects. IF NOT EXISTS leaves an
// existing table as it is: a column added here does not reach a database file made earlier. Times
// that are shown or compared by day are ISO text, which sorts by time as long as the format is the
// same throughout; expiries are integers.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS organisations (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  org_id INTEGER NOT NULL REFERENCES organisations(id),
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS connections (
  org_id INTEGER NOT NULL REFERENCES organisations(id),
  provider TEXT NOT NULL,
  status TEXT NOT NULL,
  auth_kind TEXT NOT NULL,
  external_account_label TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (org_id, provider)
);
CREATE TABLE IF NOT EXISTS oauth_states (
  state_hash TEXT PRIMARY KEY,
  org_id INTEGER NOT NULL REFERENCES organisations(id),
  provider TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY,
  org_id INTEGER NOT NULL REFERENCES organisations(id),
  provider TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('queued', 'running', 'succeeded', 'failed')),
  message TEXT NOT NULL,
  created_at TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT
);
CREATE INDEX IF NOT EXISTS jobs_by_org_status ON jobs (org_id, status);
CREATE TABLE IF NOT EXISTS errors (
  id INTEGER PRIMARY KEY,
  org_id INTEGER NOT NULL REFERENCES organisations(id),
  provider TEXT NOT NULL,
  job_id INTEGER REFERENCES jobs(id),
  severity TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL,
  resolved_at TEXT
);
CREATE TABLE IF NOT EXISTS webhook_events (
  id INTEGER PRIMARY KEY,
  org_id INTEGER NOT NULL REFERENCES organisations(id),
  provider TEXT NOT NULL,
  content_type TEXT NOT NULL,
  body BLOB NOT NULL,
  received_at TEXT NOT NULL
);
)sql";

// Every statement of the store, whole, in the order the store uses them.
constexpr std::string_view kInsertConnection = R"sql(
INSERT INTO connections (org_id, provider, status, auth_kind, external_account_label, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
)sql";

// The id is left out, so SQLite assigns it. A status outside the four in the table's CHECK makes
// the insert fail.
constexpr std::string_view kInsertJob = R"sql(
INSERT INTO jobs (org_id, provider, status, message, created_at, started_at, finished_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
)sql";

// Leaves out resolved_at, which is then NULL and makes the new error an open one.
constexpr std::string_view kInsertError = R"sql(
INSERT INTO errors (org_id, provider, job_id, severity, message, created_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6)
)sql";

constexpr std::string_view kOrgSlugExists = R"sql(
SELECT 1 FROM organisations WHERE slug = ?1
)sql";

constexpr std::string_view kInsertOrg = R"sql(
INSERT INTO organisations (name, slug) VALUES (?1, ?2)
)sql";

constexpr std::string_view kInsertUser = R"sql(
INSERT INTO users (org_id, email, name, role, password_hash) VALUES (?1, ?2, ?3, ?4, ?5)
)sql";

// The first five columns are in the order read_user() expects; the hash follows as column 5.
constexpr std::string_view kUserWithPasswordHashByEmail = R"sql(
SELECT id, org_id, email, name, role, password_hash FROM users WHERE email = ?1
)sql";

constexpr std::string_view kUserById = R"sql(
SELECT id, org_id, email, name, role FROM users WHERE id = ?1
)sql";

constexpr std::string_view kOrgById = R"sql(
SELECT id, name, slug FROM organisations WHERE id = ?1
)sql";

constexpr std::string_view kOrgBySlug = R"sql(
SELECT id, name, slug FROM organisations WHERE slug = ?1
)sql";

// The digest is the primary key, so saving the same one twice is a constraint failure and not an
// update.
constexpr std::string_view kInsertToken = R"sql(
INSERT INTO tokens (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)
)sql";

constexpr std::string_view kTokenByHash = R"sql(
SELECT user_id, expires_at FROM tokens WHERE token_hash = ?1
)sql";

constexpr std::string_view kDeleteToken = R"sql(
DELETE FROM tokens WHERE token_hash = ?1
)sql";

// The fixed platform order, not the insertion order.
constexpr std::string_view kConnectionsOfOrg = R"sql(
SELECT provider, status, auth_kind, external_account_label, updated_at FROM connections
WHERE org_id = ?1
ORDER BY CASE provider WHEN 'monday' THEN 0 WHEN 'casebook' THEN 1 WHEN 'google' THEN 2 ELSE 3 END, provider
)sql";

constexpr std::string_view kConnection = R"sql(
SELECT provider, status, auth_kind, external_account_label, updated_at FROM connections
WHERE org_id = ?1 AND provider = ?2
)sql";

// Only updates: for a platform without a row it changes nothing and reports no error. The auth
// kind stays as it was.
constexpr std::string_view kMarkConnected = R"sql(
UPDATE connections SET status = 'connected', external_account_label = ?3, updated_at = ?4
WHERE org_id = ?1 AND provider = ?2
)sql";

constexpr std::string_view kInsertOAuthState = R"sql(
INSERT INTO oauth_states (state_hash, org_id, provider, expires_at) VALUES (?1, ?2, ?3, ?4)
)sql";

// The comparison is strict, so a state with expires_at 1000 is live at 999 and dead at 1000. Used,
// expired and unknown states all give no row.
constexpr std::string_view kLiveOAuthState = R"sql(
SELECT org_id, provider FROM oauth_states WHERE state_hash = ?1 AND used = 0 AND expires_at > ?2
)sql";

// Marks the row and keeps it, so a second attempt with the same state finds used = 1 and fails the
// live query.
constexpr std::string_view kUseOAuthState = R"sql(
UPDATE oauth_states SET used = 1 WHERE state_hash = ?1
)sql";

// Comparisons yield 0 or 1 in SQLite, so each SUM counts matching jobs. An organisation without
// jobs would give NULL, which COALESCE turns into 0. Only the two finished counts are limited by
// ?2; queued and running jobs count whatever their age. The date test compares text:
// '2000-01-01T10:01:00.000Z' sorts before a later day's midnight and drops out.
constexpr std::string_view kJobSummary = R"sql(
SELECT COALESCE(SUM(status = 'queued'), 0),
       COALESCE(SUM(status = 'running'), 0),
       COALESCE(SUM(status = 'failed' AND finished_at >= ?2), 0),
       COALESCE(SUM(status = 'succeeded' AND finished_at >= ?2), 0)
FROM jobs WHERE org_id = ?1
)sql";

// Columns in the order read_job() reads them.
constexpr std::string_view kRecentJobs = R"sql(
SELECT id, provider, status, message, created_at, started_at, finished_at FROM jobs
WHERE org_id = ?1 ORDER BY id DESC LIMIT ?2
)sql";

// The job's columns as read_job() reads them, then its organisation and the
// status of the connection it runs for.
constexpr std::string_view kRunningJobs = R"sql(
SELECT j.id, j.provider, j.status, j.message, j.created_at, j.started_at, j.finished_at,
       j.org_id, COALESCE(c.status, 'not_configured')
FROM jobs j
LEFT JOIN connections c ON c.org_id = j.org_id AND c.provider = j.provider
WHERE j.status = 'running' ORDER BY j.id
)sql";

constexpr std::string_view kFinishJob = R"sql(
UPDATE jobs SET status = ?2, message = ?3, finished_at = ?4 WHERE id = ?1
)sql";

// The NULL test keeps the original time on errors that were resolved earlier.
constexpr std::string_view kResolveErrors = R"sql(
UPDATE errors SET resolved_at = ?3 WHERE org_id = ?1 AND provider = ?2 AND resolved_at IS NULL
)sql";

// Has no organisation filter: one step starts the queued jobs of all organisations.
constexpr std::string_view kStartQueuedJobs = R"sql(
UPDATE jobs SET status = 'running', message = ?2, started_at = ?1 WHERE status = 'queued'
)sql";

constexpr std::string_view kOpenErrors = R"sql(
SELECT id, provider, severity, message, created_at, job_id FROM errors
WHERE org_id = ?1 AND resolved_at IS NULL ORDER BY id DESC
)sql";

constexpr std::string_view kInsertWebhookEvent = R"sql(
INSERT INTO webhook_events (org_id, provider, content_type, body, received_at) VALUES (?1, ?2, ?3, ?4, ?5)
)sql";

// Expects the seven job columns first and in this order; a query may add more behind them, as
// kRunningJobs does. The two optional times are NULL until the job starts and finishes.
Job read_job(const Statement& row)
{
    return Job { row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4), row.optional_text(5),
        row.optional_text(6) };
}

User read_user(const Statement& row)
{
    return User { row.integer(0), row.integer(1), row.text(2), row.text(3), row.text(4) };
}

Connection read_connection(const Statement& row)
{
    return Connection { row.text(0), row.text(1), row.text(2), row.optional_text(3), row.text(4) };
}

void insert_connection(Database& db, std::int64_t org_id, const Connection& c)
{
    db.prepare(kInsertConnection)
        .bind(1, org_id)
        .bind(2, c.provider)
        .bind(3, c.status)
        .bind(4, c.auth_kind)
        .bind(5, c.account_label)
        .bind(6, c.updated_at)
        .run();
}

// Ignores job.id and returns the one SQLite assigned.
std::int64_t insert_job(Database& db, std::int64_t org_id, const Job& job)
{
    db.prepare(kInsertJob)
        .bind(1, org_id)
        .bind(2, job.provider)
        .bind(3, job.status)
        .bind(4, job.message)
        .bind(5, job.created_at)
        .bind(6, job.started_at)
        .bind(7, job.finished_at)
        .run();
    // Reads the id of the connection's latest insert, so no other insert may come between; the
    // caller's lock keeps other threads out.
    return db.last_insert_id();
}

void insert_error(Database& db, std::int64_t org_id, const SyncError& error)
{
    auto insert = db.prepare(kInsertError);
    insert.bind(1, org_id).bind(2, error.provider);
    // A parameter that is not bound is NULL in SQLite, which stores an error that belongs to no
    // job.
    if (error.job_id)
        insert.bind(3, *error.job_id);
    insert.bind(4, error.severity).bind(5, error.message).bind(6, error.created_at).run();
}

} // namespace

Store::Store(const std::filesystem::path& file)
    : m_db(file)
{
    m_db.exec("PRAGMA journal_mode = WAL");
    // SQLite keeps this setting per connection and commonly has it off by default, so it is set on
    // each opening. Without it the REFERENCES clauses and the token cascade may do nothing.
    m_db.exec("PRAGMA foreign_keys = ON");
    m_db.exec(kSchema);
}

// Writes the organisation first and the errors last, because foreign keys need the parent rows to
// exist. The slug decides whether the seed is there already; its other content is not compared.
bool Store::insert_seed(const SeedData& seed)
{
    Lock lock(m_mutex);
    Transaction tx(m_db);
    auto exists = m_db.prepare(kOrgSlugExists);
    if (exists.bind(1, seed.org.slug).step())
        return false;

    m_db.prepare(kInsertOrg).bind(1, seed.org.name).bind(2, seed.org.slug).run();
    // Must be read before the user insert, which would replace the last id.
    const std::int64_t org_id = m_db.last_insert_id();
    m_db.prepare(kInsertUser)
        .bind(1, org_id)
        .bind(2, seed.user.email)
        .bind(3, seed.user.name)
        .bind(4, seed.user.role)
        .bind(5, seed.password_hash)
        .run();
    for (const auto& c : seed.connections)
        insert_connection(m_db, org_id, c);
    // Maps a job's position in the seed to its database id, so it must be filled in the order of
    // seed.jobs.
    std::vector<std::int64_t> job_ids;
    for (const auto& job : seed.jobs)
        job_ids.push_back(insert_job(m_db, org_id, job));
    // Copied by value because job_id is rewritten. If the jobs got ids 1, 2 and 3, an error with
    // position 2 is stored with job id 3. A position past the end throws from at(), before the
    // commit.
    for (auto error : seed.errors) {
        if (error.job_id)
            error.job_id = job_ids.at(static_cast<std::size_t>(*error.job_id));
        insert_error(m_db, org_id, error);
    }
    tx.commit();
    return true;
}

// Hands the stored hash to the caller and checks no password itself.
std::optional<std::pair<User, std::string>> Store::user_with_password_hash(std::string_view email)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kUserWithPasswordHashByEmail);
    if (!q.bind(1, email).step())
        return std::nullopt;
    return std::pair { read_user(q), q.text(5) };
}

std::optional<User> Store::user(std::int64_t id)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kUserById);
    if (!q.bind(1, id).step())
        return std::nullopt;
    return read_user(q);
}

std::optional<Org> Store::org(std::int64_t id)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kOrgById);
    if (!q.bind(1, id).step())
        return std::nullopt;
    return Org { q.integer(0), q.text(1), q.text(2) };
}

std::optional<Org> Store::org_by_slug(std::string_view slug)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kOrgBySlug);
    if (!q.bind(1, slug).step())
        return std::nullopt;
    return Org { q.integer(0), q.text(1), q.text(2) };
}

void Store::save_token(
    std::string_view digest, std::int64_t user_id, std::string_view created_at, std::int64_t expires_at)
{
    Lock lock(m_mutex);
    m_db.prepare(kInsertToken).bind(1, digest).bind(2, user_id).bind(3, created_at).bind(4, expires_at).run();
}

// Returns expired tokens as well; comparing the expiry with the clock is left to the caller.
std::optional<std::pair<std::int64_t, std::int64_t>> Store::token(std::string_view digest)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kTokenByHash);
    if (!q.bind(1, digest).step())
        return std::nullopt;
    return std::pair { q.integer(0), q.integer(1) };
}

// Deleting an unknown digest affects no row and is not an error.
void Store::delete_token(std::string_view digest)
{
    Lock lock(m_mutex);
    m_db.prepare(kDeleteToken).bind(1, digest).run();
}

// An unknown organisation gives an empty list, the same as one without connections.
std::vector<Connection> Store::connections(std::int64_t org_id)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kConnectionsOfOrg);
    q.bind(1, org_id);
    std::vector<Connection> out;
    while (q.step())
        out.push_back(read_connection(q));
    return out;
}

std::optional<Connection> Store::connection(std::int64_t org_id, std::string_view provider)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kConnection);
    if (!q.bind(1, org_id).bind(2, provider).step())
        return std::nullopt;
    return read_connection(q);
}

void Store::mark_connected(std::int64_t org_id, std::string_view provider, std::string_view label, std::string_view now)
{
    Lock lock(m_mutex);
    m_db.prepare(kMarkConnected).bind(1, org_id).bind(2, provider).bind(3, label).bind(4, now).run();
}

void Store::save_oauth_state(
    std::string_view digest, std::int64_t org_id, std::string_view provider, std::int64_t expires_at)
{
    Lock lock(m_mutex);
    m_db.prepare(kInsertOAuthState).bind(1, digest).bind(2, org_id).bind(3, provider).bind(4, expires_at).run();
}

// The look-up and the marking happen under one lock, so of two callers consuming the same state
// only the first gets a result. With consume false the state stays live and can be looked up
// again.
std::optional<std::pair<std::int64_t, std::string>> Store::oauth_state(
    std::string_view digest, std::int64_t now, bool consume)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kLiveOAuthState);
    if (!q.bind(1, digest).bind(2, now).step())
        return std::nullopt;
    std::pair result { q.integer(0), q.text(1) };
    if (consume)
        m_db.prepare(kUseOAuthState).bind(1, digest).run();
    return result;
}

Job Store::queue_job(std::int64_t org_id, std::string_view provider, std::string_view now)
{
    Lock lock(m_mutex);
    // Built with id 0 and completed after the insert, so the caller gets the job as stored without
    // reading it back.
    Job job { 0, std::string(provider), "queued", std::string(messages::kJobQueued), std::string(now), std::nullopt,
        std::nullopt };
    job.id = insert_job(m_db, org_id, job);
    return job;
}

Summary Store::summary(std::int64_t org_id, std::string_view day_start)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kJobSummary);
    // An aggregate without GROUP BY yields exactly one row, so the result of step() needs no
    // check.
    q.bind(1, org_id).bind(2, day_start).step();
    return Summary { q.integer(0), q.integer(1), q.integer(2), q.integer(3) };
}

// Newest first by id. SQLite treats a negative limit as no limit, and 0 gives an empty list.
std::vector<Job> Store::recent_jobs(std::int64_t org_id, int limit)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kRecentJobs);
    q.bind(1, org_id).bind(2, std::int64_t { limit });
    std::vector<Job> out;
    while (q.step())
        out.push_back(read_job(q));
    return out;
}

// A queued job needs two steps to end: the first sets it running, the next finishes it. decide is
// called with the mutex held, so it must not call back into the store. If it throws, the commit is
// not reached.
void Store::advance_jobs(std::string_view now, const DecideOutcome& decide)
{
    Lock lock(m_mutex);
    Transaction tx(m_db);

    struct Running {
        std::int64_t org_id;
        Job job;
        std::string connection_status;
    };
    // Rows are collected before any update, and the inner block ends the query first, so the loop
    // does not change a table that is still being read.
    std::vector<Running> running;
    {
        auto q = m_db.prepare(kRunningJobs);
        // Columns 0 to 6 are the job, 7 the organisation and 8 the connection status, which the
        // query sets to not_configured where no connection row exists.
        while (q.step())
            running.push_back({ q.integer(7), read_job(q), q.text(8) });
    }

    // Runs in id order, which matters for jobs of one platform in the same step: if job 7 fails
    // and job 8 succeeds, the error of job 7 is resolved at once; the other way round it stays
    // open.
    for (const auto& r : running) {
        const JobOutcome outcome = decide(r.job, r.connection_status);
        m_db.prepare(kFinishJob)
            .bind(1, r.job.id)
            .bind(2, std::string_view(outcome.succeeded ? "succeeded" : "failed"))
            .bind(3, outcome.message)
            .bind(4, now)
            .run();
        if (outcome.succeeded) {
            m_db.prepare(kResolveErrors).bind(1, r.org_id).bind(2, r.job.provider).bind(3, now).run();
        } else {
            // The leading 0 is a placeholder, since insert_error() does not store the id.
            insert_error(
                m_db, r.org_id, SyncError { 0, r.job.provider, "error", outcome.message, std::string(now), r.job.id });
        }
    }

    // Comes after the running jobs were collected, so a job started here is not finished in the
    // same step.
    m_db.prepare(kStartQueuedJobs).bind(1, now).bind(2, messages::kJobRunning).run();
    tx.commit();
}

std::vector<SyncError> Store::open_errors(std::int64_t org_id)
{
    Lock lock(m_mutex);
    auto q = m_db.prepare(kOpenErrors);
    q.bind(1, org_id);
    std::vector<SyncError> out;
    // The job id is read as optional because an error may belong to no job.
    while (q.step())
        out.push_back({ q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), q.optional_integer(5) });
    return out;
}

std::int64_t Store::record_webhook(std::int64_t org_id, std::string_view provider, std::string_view content_type,
    std::string_view body, std::string_view now)
{
    Lock lock(m_mutex);
    // The body is bound as a blob to keep its bytes as they came, including any zero bytes.
    m_db.prepare(kInsertWebhookEvent)
        .bind(1, org_id)
        .bind(2, provider)
        .bind(3, content_type)
        .bind_blob(4, body)
        .bind(5, now)
        .run();
    return m_db.last_insert_id();
}

} // namespace varnholt::devbackend
