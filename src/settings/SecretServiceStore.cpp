#include "settings/SecretStores.h"

#include <cstdlib>
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace kestrano::settings {

namespace {

// libsecret (and with it glib, gio, gobject and libgcrypt, about 2 MB of
// resident pages) is loaded only when a secret is really asked of the
// Secret Service, so the service on a box without a session bus and the
// command-line tools never map it. The header gives the types only.
#define KESTRANO_SECRET_CALLS(X)                                                                   \
    X(g_main_context_new)                                                                          \
    X(g_main_context_push_thread_default)                                                          \
    X(g_main_context_pop_thread_default)                                                           \
    X(g_main_context_unref)                                                                        \
    X(g_main_context_iteration)                                                                    \
    X(g_cancellable_new)                                                                           \
    X(g_cancellable_cancel)                                                                        \
    X(g_object_ref)                                                                                \
    X(g_object_unref)                                                                              \
    X(g_timeout_source_new)                                                                        \
    X(g_source_set_callback)                                                                       \
    X(g_source_attach)                                                                             \
    X(g_source_destroy)                                                                            \
    X(g_source_unref)                                                                              \
    X(g_error_free)                                                                                \
    X(secret_password_store)                                                                       \
    X(secret_password_store_finish)                                                                \
    X(secret_password_lookup)                                                                      \
    X(secret_password_lookup_finish)                                                               \
    X(secret_password_free)

// The calls, named with a trailing '_' because glib makes some of these
// names function-like macros.
struct SecretApi {
#define KESTRANO_DECLARE(f) decltype(&::f) f##_ = nullptr;
    KESTRANO_SECRET_CALLS(KESTRANO_DECLARE)
#undef KESTRANO_DECLARE
};

// The library's calls, or null when it is not installed (then only the key
// file keeps secrets). Loaded once and kept for the life of the process.
const SecretApi* Api() {
    static const SecretApi* api = []() -> const SecretApi* {
        void* lib = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return nullptr;
        static SecretApi loaded;
        bool complete = true;
#define KESTRANO_LOAD(f)                                                                           \
    loaded.f##_ = reinterpret_cast<decltype(&::f)>(::dlsym(lib, #f));                              \
    complete = complete && loaded.f##_ != nullptr;
        KESTRANO_SECRET_CALLS(KESTRANO_LOAD)
#undef KESTRANO_LOAD
        return complete ? &loaded : nullptr;
    }();
    return api;
}

const SecretApi& RequireApi() {
    const SecretApi* api = Api();
    if (api == nullptr)
        throw std::runtime_error("libsecret is not installed");
    return *api;
}

// A Secret Service that is started but never answers (a locked keyring with
// no one to unlock it) must not stall a save.
constexpr guint kTimeoutMs = 5000;

// An item is found by the folder it belongs to and its entry, so that two
// app folders never share a secret.
const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.kestrano.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Items of older versions, named by their entry alone: still read, and
// stored again the new way at the next save.
const SecretSchema* OldSchema() {
    static const SecretSchema schema = {
        "org.kestrano.Password",
        SECRET_SCHEMA_NONE,
        {
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// A reference is "secret-service:ENTRY@FOLDER"; an old one has no folder.
struct Reference {
    std::string entry;
    std::optional<std::string> folder;
};
std::optional<Reference> ParseReference(const std::string& stored) {
    const std::string_view prefix(SecretServiceStore::kPrefix);
    if (stored.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string rest = stored.substr(prefix.size());
    const std::size_t at = rest.find('@');
    if (at == std::string::npos)
        return Reference{rest, std::nullopt};
    return Reference{rest.substr(0, at), rest.substr(at + 1)};
}

// One asynchronous call run to its end on a main context of our own, with
// a time-out that cancels it.
class Call {
  public:
    explicit Call(const SecretApi& api)
        : api_(api), context_(api.g_main_context_new_()), cancel_(api.g_cancellable_new_()) {
        api_.g_main_context_push_thread_default_(context_);
    }
    ~Call() {
        if (result_ != nullptr)
            api_.g_object_unref_(result_);
        api_.g_main_context_pop_thread_default_(context_);
        api_.g_object_unref_(cancel_);
        api_.g_main_context_unref_(context_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* Cancellable() const { return cancel_; }
    static void Done(GObject*, GAsyncResult* result, gpointer self) {
        auto* call = static_cast<Call*>(self);
        call->result_ = static_cast<GAsyncResult*>(call->api_.g_object_ref_(result));
    }
    // Runs until Done; returns the result, owned by the Call.
    GAsyncResult* Wait() {
        GSource* timer = api_.g_timeout_source_new_(kTimeoutMs);
        api_.g_source_set_callback_(
            timer,
            [](gpointer self) -> gboolean {
                auto* call = static_cast<Call*>(self);
                call->api_.g_cancellable_cancel_(call->cancel_);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        api_.g_source_attach_(timer, context_);
        while (result_ == nullptr)
            api_.g_main_context_iteration_(context_, TRUE);
        api_.g_source_destroy_(timer);
        api_.g_source_unref_(timer);
        return result_;
    }

  private:
    const SecretApi& api_;
    GMainContext* context_;
    GCancellable* cancel_;
    GAsyncResult* result_ = nullptr;
};

} // namespace

bool SecretServiceStore::BusAvailable() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && bus[0] != '\0';
}

SecretServiceStore::SecretServiceStore(std::string folder) : folder_(std::move(folder)) {}

std::string SecretServiceStore::Protect(const std::string& name, const std::string& secret) {
    if (!BusAvailable())
        throw std::runtime_error("No session bus");
    const SecretApi& api = RequireApi();
    Call call(api);
    const std::string label = "Kestrano " + name + " (" + folder_ + ")";
    api.secret_password_store_(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                               call.Cancellable(), &Call::Done, &call, "folder", folder_.c_str(),
                               "entry", name.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean ok = api.secret_password_store_finish_(call.Wait(), &error);
    if (error != nullptr)
        api.g_error_free_(error);
    if (!ok)
        throw std::runtime_error("The Secret Service did not store the password");
    return kPrefix + name + "@" + folder_;
}

std::optional<std::string> SecretServiceStore::Reveal(const std::string& /*name*/,
                                                      const std::string& stored) {
    // The reference names the item: the folder and entry it was stored
    // under, or for an old one the name alone.
    const std::optional<Reference> ref = ParseReference(stored);
    if (!ref || !BusAvailable())
        return std::nullopt;
    const SecretApi* api = Api();
    if (api == nullptr)
        return std::nullopt;
    Call call(*api);
    if (ref->folder)
        api->secret_password_lookup_(Schema(), call.Cancellable(), &Call::Done, &call, "folder",
                                     ref->folder->c_str(), "entry", ref->entry.c_str(), nullptr);
    else
        api->secret_password_lookup_(OldSchema(), call.Cancellable(), &Call::Done, &call, "name",
                                     ref->entry.c_str(), nullptr);
    GError* error = nullptr;
    gchar* secret = api->secret_password_lookup_finish_(call.Wait(), &error);
    if (error != nullptr)
        api->g_error_free_(error);
    if (secret == nullptr)
        return std::nullopt;
    std::string out(secret);
    api->secret_password_free_(secret);
    return out;
}

bool SecretServiceStore::IsCurrent(const std::string& stored) const {
    const std::optional<Reference> ref = ParseReference(stored);
    return !ref || ref->folder == folder_;
}

} // namespace kestrano::settings
