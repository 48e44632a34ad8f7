/*
 * Stores, finds and deletes one keyring item through libsecret, identified by a schema and a fixed
 * purpose attribute. Reading connects first, searches with unlocking, and takes the oldest match;
 * writing and removing use libsecret's password calls with the same schema and attribute, so all
 * three address the same item. Errors from these calls pass through one function that sorts them
 * into locked, unreachable or refused. The file lock is separate: none of the other methods takes
 * it, so a caller that reads and then writes must hold it across both.
 */
#include "host/platform/linux/SecretServiceKeyStore.h"

#include "host/platform/linux/GlibPtr.h"
#include "host/protection/ProtectionErrors.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

namespace varnholt::platform {
namespace {

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "token-key";
constexpr const char* kLabel = "Varnholt Desktop token key";

const SecretSchema& token_key_schema()
{
    // Built once, on first use, and kept for the life of the process. The zeroed rest of the
    // attribute array ends the list after its single entry.
    static const SecretSchema schema = [] {
        SecretSchema built {};
        built.name = VARNHOLT_APP_ID;
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = { kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        return built;
    }();
    return schema;
}

using SecretValuePtr = GlibPtr<SecretValue, secret_value_unref, secret_value_ref>;

// Tells a service that cannot be reached from one that answered with a refusal. The domain is
// tested before the code, since code numbers mean something only within their own domain; an I/O
// error counts as unreachable whatever its code.
bool is_unreachable(const GError& error)
{
    if (error.domain == G_IO_ERROR)
        return true;
    if (error.domain != G_DBUS_ERROR)
        return false;
    switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
        return true;
    default:
        return false;
    }
}

// Turns a set error into the matching ProtectionFailure, so it must be called only after the error
// was found set. The locked case is tested first, as it has its own message; whatever is neither
// locked nor unreachable is reported as refused.
[[noreturn]] void fail(const GErrorPtr& error)
{
    const std::string_view detail = error->message ? error->message : "";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        throw ProtectionFailure(protection_errors::keyring_locked());
    if (is_unreachable(*error))
        throw ProtectionFailure(protection_errors::secret_service_unavailable(detail));
    throw ProtectionFailure(protection_errors::keyring_refused(detail));
}

GObjectPtr<SecretService> connect()
{
    GErrorPtr error;
    auto service = GObjectPtr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (error)
        fail(error);
    return service;
}

// An exclusive lock on a file, held while the object lives. The kernel drops
// it when the process dies, so a crash never leaves it held.
class FileLock final : public KeyStore::Lock {
public:
    explicit FileLock(int fd)
        : m_fd(fd)
    {
    }
    ~FileLock() override { close(m_fd); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

// Items found for the schema, oldest first, so every program that finds
// several (a keyring merged from elsewhere) settles on the same one.
void sort_oldest_first(GList*& items)
{
    items = g_list_sort(items, [](gconstpointer a, gconstpointer b) {
        auto* first = const_cast<SecretItem*>(static_cast<const SecretItem*>(a));
        auto* second = const_cast<SecretItem*>(static_cast<const SecretItem*>(b));
        const guint64 created_a = secret_item_get_created(first);
        const guint64 created_b = secret_item_get_created(second);
        // Compared rather than subtracted, as a 64-bit difference need not fit the int returned.
        // Items created at 100 and 200 give -1, so 100 comes first; equal times fall back to the
        // object path, which keeps the order the same on each run.
        if (created_a != created_b)
            return created_a < created_b ? -1 : 1;
        return g_strcmp0(
            g_dbus_proxy_get_object_path(G_DBUS_PROXY(first)), g_dbus_proxy_get_object_path(G_DBUS_PROXY(second)));
    });
}

} // namespace

void SecretServiceKeyStore::connect_ahead(std::function<void()> done)
{
    secret_service_get(
        SECRET_SERVICE_OPEN_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for this call, so it is freed whether the connection
            // succeeded or not.
            const std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
            // The shared connection keeps its own reference; a failure here is
            // met again, and reported, by the first call that needs the key.
            GErrorPtr error;
            GObjectPtr<SecretService>::adopt(secret_service_get_finish(result, error.out()));
            // An empty function must not be called: it would throw through the C main loop.
            if (*then)
                (*then)();
        },
        new std::function<void()>(std::move(done)));
}

std::optional<SensitiveText> SecretServiceKeyStore::read()
{
    const auto service = connect();
    const auto attributes
        = GHashTablePtr::adopt(secret_attributes_build(&token_key_schema(), kPurposeAttribute, kPurpose, nullptr));
    GErrorPtr error;
    // Asking to unlock lets a desktop prompt for the keyring password; where
    // nobody can answer, the item comes back still locked.
    GList* found = secret_service_search_sync(service.get(), &token_key_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        error.out());
    if (error)
        fail(error);
    // Sorted before the list gets its owner, which has to hold the final head to free every node.
    sort_oldest_first(found);
    const auto items = GObjectListPtr::adopt(found);
    // An empty list means no key has been stored yet, which is an ordinary result and not a
    // failure.
    if (!items)
        return std::nullopt;

    auto* item = static_cast<SecretItem*>(items->data);
    // Tested before the secret is fetched, so that a refused unlock is reported as a locked
    // keyring and not as an item without a secret.
    if (secret_item_get_locked(item))
        throw ProtectionFailure(protection_errors::keyring_locked());
    const auto value = SecretValuePtr::adopt(secret_item_get_secret(item));
    if (!value)
        throw ProtectionFailure(protection_errors::keyring_refused("the key item holds no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SensitiveText(std::string(bytes, length));
}

void SecretServiceKeyStore::write(std::string_view key_text)
{
    // libsecret wants a null-terminated string, which a view does not promise; the copy is a
    // SensitiveText like the one read() returns.
    const SensitiveText text { std::string(key_text) };
    GErrorPtr error;
    const gboolean stored = secret_password_store_sync(&token_key_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
        text.c_str(), nullptr, error.out(), kPurposeAttribute, kPurpose, nullptr);
    if (error)
        fail(error);
    if (!stored)
        throw ProtectionFailure(protection_errors::key_not_kept());
}

void SecretServiceKeyStore::remove()
{
    GErrorPtr error;
    // Clears every matching item, duplicates included; none found is no failure.
    secret_password_clear_sync(&token_key_schema(), nullptr, error.out(), kPurposeAttribute, kPurpose, nullptr);
    if (error)
        fail(error);
}

// Blocks until no other holder has the lock. Each call opens the file anew, and flock treats
// separate opens as rivals even within one process, so a thread that calls this again while
// holding the lock waits for itself.
std::unique_ptr<KeyStore::Lock> SecretServiceKeyStore::lock()
{
    const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / VARNHOLT_APP_ID;
    std::error_code ignored;
    // Not checked here: if the directory is missing, opening the file below fails and reports it.
    std::filesystem::create_directories(dir, ignored);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ignored);
    const std::string file = (dir / "token-key.lock").string();
    // Close-on-exec matters because a flock lasts until every copy of its descriptor is closed; a
    // started program that inherited one would keep the lock held.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw ProtectionFailure(protection_errors::key_lock_failed(file, g_strerror(errno)));
    int rc;
    // A signal can interrupt the wait, which is then simply resumed.
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) { }
    if (rc != 0) {
        // Saved first, since close() may overwrite errno.
        const int failure = errno;
        close(fd);
        throw ProtectionFailure(protection_errors::key_lock_failed(file, g_strerror(failure)));
    }
    return std::make_unique<FileLock>(fd);
}

} // namespace varnholt::platform
