#include "host/platform/windows/DpapiTokenProtector.h"

#include "host/platform/Directories.h"
#include "host/platform/RandomBytes.h"
#include "host/platform/windows/Handles.h"
#include "host/platform/windows/Text.h"
#include "host/protection/ProtectionErrors.h"

#include <windows.h>

#include <dpapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace varnholt::platform {

namespace {

constexpr std::size_t kSecretBytes = 32;
using Secret = std::array<std::uint8_t, kSecretBytes>;

// Secrets never linger in freed memory.
struct WipedSecret {
    Secret bytes {};
    ~WipedSecret() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

DATA_BLOB blob_of(std::string_view bytes)
{
    return DATA_BLOB { static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())) };
}

DATA_BLOB blob_of(Secret& secret)
{
    return DATA_BLOB { static_cast<DWORD>(secret.size()), secret.data() };
}

// Takes the system's output and frees it, wiping it first when it is plain.
std::string take(DATA_BLOB& output, bool wipe)
{
    const LocalOwner owned(output.pbData);
    std::string bytes(reinterpret_cast<const char*>(output.pbData), output.cbData);
    if (wipe)
        SecureZeroMemory(output.pbData, output.cbData);
    return bytes;
}

[[noreturn]] void fail_on(const std::filesystem::path& file, DWORD code)
{
    throw ProtectionFailure(protection_errors::key_file_unusable(narrow(file.wstring()), os_error_text(code)));
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Held while the secret is created, replaced or removed, by every program of
// this user: two first protections at once must end with one secret.
class SecretLock {
public:
    SecretLock()
        : m_mutex(
            CreateMutexW(nullptr, FALSE, widen(std::string("Local\\") + kApplicationId + ".token-secret").c_str()))
    {
        if (!m_mutex)
            throw ProtectionFailure(
                protection_errors::key_file_unusable("the token secret's lock", os_error_text(GetLastError())));
        // An owner that died while holding it leaves nothing half written:
        // the file is replaced whole.
        const DWORD state = WaitForSingleObject(m_mutex.get(), INFINITE);
        if (state != WAIT_OBJECT_0 && state != WAIT_ABANDONED)
            throw ProtectionFailure(
                protection_errors::key_file_unusable("the token secret's lock", os_error_text(GetLastError())));
    }
    SecretLock(const SecretLock&) = delete;
    SecretLock& operator=(const SecretLock&) = delete;
    ~SecretLock() { ReleaseMutex(m_mutex.get()); }

private:
    Handle m_mutex;
};

// The stored secret; nullopt when there is none, or when the file is no
// secret of ours (damaged): it could open nothing either way.
std::optional<WipedSecret> read_secret(const std::filesystem::path& file, bool& damaged)
{
    damaged = false;
    Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        fail_on(file, code);
    }
    WipedSecret secret;
    std::array<std::uint8_t, kSecretBytes + 1> buffer {};
    DWORD read = 0;
    if (!ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        fail_on(file, GetLastError());
    std::copy_n(buffer.begin(), kSecretBytes, secret.bytes.begin());
    SecureZeroMemory(buffer.data(), buffer.size());
    if (read != kSecretBytes) {
        damaged = true;
        return std::nullopt;
    }
    return secret;
}

// A fresh secret, written beside the file and then moved over it, so that a
// reader never sees half of it.
WipedSecret write_fresh_secret(const std::filesystem::path& file)
{
    WipedSecret secret;
    fill_random(secret.bytes);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const std::filesystem::path fresh = file.wstring() + L".new";
    {
        Handle handle(
            CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle.get() == INVALID_HANDLE_VALUE) {
            handle.release();
            fail_on(fresh, GetLastError());
        }
        DWORD written = 0;
        if (!WriteFile(handle.get(), secret.bytes.data(), kSecretBytes, &written, nullptr) || written != kSecretBytes
            || !FlushFileBuffers(handle.get()))
            fail_on(fresh, GetLastError());
    }
    if (!MoveFileExW(fresh.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail_on(file, GetLastError());
    return secret;
}

bool file_exists(const std::filesystem::path& file)
{
    return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void delete_if_present(const std::filesystem::path& file)
{
    if (!DeleteFileW(file.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            fail_on(file, code);
    }
}

} // namespace

DpapiTokenProtector::DpapiTokenProtector(std::filesystem::path secret_file, std::filesystem::path earlier_file)
    : m_secret_file(std::move(secret_file))
    , m_earlier_file(std::move(earlier_file))
{
}

void DpapiTokenProtector::adopt_earlier_secret()
{
    if (!file_exists(m_earlier_file))
        return;
    SecretLock others_kept_out;
    // Another program may have moved it while this one waited; one made
    // here since wins over an earlier one.
    if (!file_exists(m_earlier_file) || file_exists(m_secret_file))
        return;
    std::error_code ignored;
    std::filesystem::create_directories(m_secret_file.parent_path(), ignored);
    if (!MoveFileExW(m_earlier_file.c_str(), m_secret_file.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        fail_on(m_secret_file, GetLastError());
}

std::string DpapiTokenProtector::protect(std::string_view token)
{
    adopt_earlier_secret();
    bool damaged = false;
    std::optional<WipedSecret> secret = read_secret(m_secret_file, damaged);
    if (!secret) {
        SecretLock others_kept_out;
        // Another program may have made it while this one waited.
        secret = read_secret(m_secret_file, damaged);
        if (!secret)
            secret.emplace(write_fresh_secret(m_secret_file));
    }
    DATA_BLOB input = blob_of(token);
    DATA_BLOB entropy = blob_of(secret->bytes);
    DATA_BLOB output {};
    // Current-user scope (no machine flag), and never a prompt.
    if (!CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw ProtectionFailure(protection_errors::system_refused_protection(os_error_text(GetLastError())));
    return take(output, false);
}

std::string DpapiTokenProtector::unprotect(std::string_view sealed)
{
    adopt_earlier_secret();
    // Opening never creates a secret: a fresh one could open nothing.
    bool damaged = false;
    std::optional<WipedSecret> secret = read_secret(m_secret_file, damaged);
    if (!secret)
        throw ProtectionFailure(damaged ? protection_errors::stored_key_damaged() : protection_errors::no_key_stored());
    DATA_BLOB input = blob_of(sealed);
    DATA_BLOB entropy = blob_of(secret->bytes);
    DATA_BLOB output {};
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw ProtectionFailure(protection_errors::damaged_or_foreign());
    return take(output, true);
}

void DpapiTokenProtector::forget()
{
    SecretLock others_kept_out;
    // Both: an earlier one left behind would otherwise be adopted again.
    delete_if_present(m_secret_file);
    delete_if_present(m_earlier_file);
}

} // namespace varnholt::platform
