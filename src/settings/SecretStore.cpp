#include "settings/SecretStore.h"

#include "settings/SecretStores.h"
#include "settings/Settings.h"

#include <filesystem>
#include <stdexcept>

namespace kestrano::settings {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The Secret Service while it answers; the key file otherwise. Reveal takes
// either form, so that a file written on one machine state reads on another.
class CompositeStore : public SecretStore {
  public:
    explicit CompositeStore(const std::string& folder) : service_(folder) {}
    std::string Protect(const std::string& name, const std::string& secret) override {
        if (serviceAnswers_ && SecretServiceStore::BusAvailable()) {
            try {
                return service_.Protect(name, secret);
            } catch (const std::runtime_error&) {
                // Not asked again in this run: each try may cost the time-out.
                serviceAnswers_ = false;
            }
        }
        return keyFile_.Protect(name, secret);
    }

    std::optional<std::string> Reveal(const std::string& name, const std::string& stored) override {
        if (StartsWith(stored, SecretServiceStore::kPrefix))
            return service_.Reveal(name, stored);
        return keyFile_.Reveal(name, stored);
    }

    bool IsCurrent(const std::string& stored) const override {
        return !StartsWith(stored, SecretServiceStore::kPrefix) || service_.IsCurrent(stored);
    }

  private:
    SecretServiceStore service_;
    KeyFileStore keyFile_;
    bool serviceAnswers_ = true;
};

} // namespace

bool IsProtectedForm(const std::string& stored) {
    return StartsWith(stored, SecretServiceStore::kPrefix) ||
           StartsWith(stored, KeyFileStore::kPrefix);
}

std::string SecretPlace(const std::string& stored) {
    if (StartsWith(stored, SecretServiceStore::kPrefix))
        return "the Secret Service";
    return "the key file " + KeyFileStore::KeyPath();
}

std::unique_ptr<SecretStore> MakeSecretStore(const std::string& appDir) {
    // One folder, one name, however it was given (relative, through a link,
    // with or without its last '/').
    std::error_code ec;
    std::string folder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(appDir, ec), ec).string();
    if (ec)
        folder = appDir;
    return std::make_unique<CompositeStore>(WithSlash(folder));
}

} // namespace kestrano::settings
