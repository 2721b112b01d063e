#pragma once
// Keeps the StarGate password out of the settings file in plain text.

#include <memory>
#include <optional>
#include <string>

namespace kestrano::settings {

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Stores `secret` under `name`; returns the text to keep in the settings
    // file in place of the secret (a reference or a sealed form).
    virtual std::string Protect(const std::string& name, const std::string& secret) = 0;
    // Gives back the secret for a text that Protect returned, or nothing if
    // the text is not one of this store's.
    virtual std::optional<std::string> Reveal(const std::string& name,
                                              const std::string& stored) = 0;
    // False for a form of this store that the next save is to store again
    // (an item kept the old way, or for another folder).
    virtual bool IsCurrent(const std::string& /*stored*/) const { return true; }
};

// True for the forms Protect returns ("sealed:...", "secret-service:..."),
// even when no store here can open them any more: such a text is never a
// password of its own.
bool IsProtectedForm(const std::string& stored);

// Where the secret of a protected form is kept, for a message: "the key file
// <path>" or "the Secret Service".
std::string SecretPlace(const std::string& stored);

// The Secret Service when a session bus and a Secret Service answer, else
// the key-file store under $XDG_CONFIG_HOME/kestrano/ (~/.config/kestrano/).
// The Secret Service's items belong to `appDir`, the folder of the settings.
std::unique_ptr<SecretStore> MakeSecretStore(const std::string& appDir);

} // namespace kestrano::settings
