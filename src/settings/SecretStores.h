#pragma once
// The two stores behind MakeSecretStore(), also used on their own by tests.

#include "settings/SecretStore.h"

#include <string>

namespace kestrano::settings {

// A secret sealed with a key of the user's own: $XDG_CONFIG_HOME/kestrano/secret.key
// (~/.config/kestrano/ without XDG_CONFIG_HOME), folder 0700, file 0600. Under
// systemd the key is $CREDENTIALS_DIRECTORY/secret.key when that file exists,
// else $STATE_DIRECTORY/secret.key.
class KeyFileStore : public SecretStore {
  public:
    static constexpr const char* kPrefix = "sealed:";
    // Throws WriteError naming the key file when no key can be made.
    std::string Protect(const std::string& name, const std::string& secret) override;
    std::optional<std::string> Reveal(const std::string& name, const std::string& stored) override;

    // Where the key is looked for, from the environment at the time of the call.
    static std::string KeyPath();
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items carry the app folder and the entry as attributes, and the settings
// file a reference "secret-service:ENTRY@FOLDER": two folders never share a
// secret. An item of an older version, named by its entry alone
// ("secret-service:ENTRY"), is still read; it, and a reference of another
// folder (a copied file), are not current, so the next save stores the
// secret again under this folder. The old item stays: another folder may
// still refer to it.
class SecretServiceStore : public SecretStore {
  public:
    static constexpr const char* kPrefix = "secret-service:";
    explicit SecretServiceStore(std::string folder = {});
    // Throws std::runtime_error when the service does not answer.
    std::string Protect(const std::string& name, const std::string& secret) override;
    std::optional<std::string> Reveal(const std::string& name, const std::string& stored) override;
    bool IsCurrent(const std::string& stored) const override;

    // A session bus is there to ask; whether a Secret Service answers on it
    // only a call shows.
    static bool BusAvailable();

  private:
    std::string folder_;
};

} // namespace kestrano::settings
