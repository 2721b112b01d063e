#include "settings/IniFile.h"
#include "settings/SecretStores.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrano::settings {

namespace {

using Key = unsigned char[crypto_secretbox_KEYBYTES];

// Wipes the key when it goes out of scope, whatever path is taken.
struct KeyBuffer {
    Key bytes{};
    ~KeyBuffer() { sodium_memzero(bytes, sizeof bytes); }
};

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : "/";
    }
    std::string h(home);
    if (h.back() != '/')
        h += '/';
    return h + ".config";
}

// The first entry of a colon-separated list of absolute paths, as systemd
// sets $STATE_DIRECTORY and $CREDENTIALS_DIRECTORY; empty when unset.
std::string FirstDir(const char* var) {
    const char* v = std::getenv(var);
    if (v == nullptr || v[0] != '/')
        return {};
    std::string d(v);
    d = d.substr(0, d.find(':'));
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    return d;
}

struct KeyLocation {
    std::string path;
    std::vector<std::string> folders; // made, in order, before a new key is written
};

// A service gets its key from systemd (LoadCredential=secret.key:...) when
// one is given, else keeps it in its state folder: a service account's home
// is often /nonexistent. A user keeps it under the configuration home.
KeyLocation Locate() {
    const std::string creds = FirstDir("CREDENTIALS_DIRECTORY");
    if (!creds.empty() && ::access((creds + "/secret.key").c_str(), F_OK) == 0)
        return {creds + "/secret.key", {}};
    const std::string state = FirstDir("STATE_DIRECTORY");
    if (!state.empty())
        return {state + "/secret.key", {state}};
    const std::string config = ConfigHome();
    return {config + "/kestrano/secret.key", {config, config + "/kestrano"}};
}

bool MakeFolder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0)
        return ::chmod(dir.c_str(), 0700) == 0; // whatever the umask
    if (errno != EEXIST)
        return false;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadKey(const std::string& path, Key& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char buf[crypto_secretbox_KEYBYTES + 1];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof buf)
            break;
    }
    ::close(fd);
    const bool ok = got == crypto_secretbox_KEYBYTES;
    if (ok)
        std::copy(buf, buf + crypto_secretbox_KEYBYTES, key);
    sodium_memzero(buf, sizeof buf);
    return ok;
}

// A new key is written in full to a file of its own and then linked into
// place, so that no reader ever sees half a key and two writers agree on one.
bool CreateKey(const KeyLocation& where, Key& key) {
    for (const std::string& dir : where.folders)
        if (!MakeFolder(dir))
            return false;
    const std::string& path = where.path;
    const std::string tmp = path + ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    randombytes_buf(key, sizeof key);
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::link(tmp.c_str(), path.c_str()) == 0;
    const bool lostRace = !ok && errno == EEXIST;
    ::unlink(tmp.c_str());
    if (lostRace)
        return ReadKey(path, key);
    return ok;
}

} // namespace

std::string KeyFileStore::KeyPath() {
    return Locate().path;
}

std::string KeyFileStore::Protect(const std::string& /*name*/, const std::string& secret) {
    const KeyLocation where = Locate();
    KeyBuffer key;
    if (sodium_init() < 0 || (!ReadKey(where.path, key.bytes) && !CreateKey(where, key.bytes)))
        throw WriteError("Unable to write to " + where.path);

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   secret.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                          box.data(), key.bytes);

    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1); // the terminating NUL
    return kPrefix + b64;
}

std::optional<std::string> KeyFileStore::Reveal(const std::string& /*name*/,
                                                const std::string& stored) {
    const std::string_view prefix(kPrefix);
    if (stored.compare(0, prefix.size(), prefix) != 0 || sodium_init() < 0)
        return std::nullopt;
    const std::string b64 = stored.substr(prefix.size());
    if (b64.empty())
        return std::nullopt;
    std::vector<unsigned char> box(b64.size());
    std::size_t len = 0;
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    KeyBuffer key;
    if (!ReadKey(KeyPath(), key.bytes))
        return std::nullopt;
    std::string secret(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES,
                                   len - crypto_secretbox_NONCEBYTES, box.data(), key.bytes) != 0)
        return std::nullopt;
    return secret;
}

} // namespace kestrano::settings
