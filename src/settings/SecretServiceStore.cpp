#include "settings/SecretStores.h"

#include <cstdlib>
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <stdexcept>

namespace kestrano {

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

const SecretSchema* Schema() {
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

std::string SecretServiceStore::Protect(const std::string& name, const std::string& secret) {
    if (!BusAvailable())
        throw std::runtime_error("No session bus");
    const SecretApi& api = RequireApi();
    Call call(api);
    api.secret_password_store_(Schema(), SECRET_COLLECTION_DEFAULT, "Kestrano StarGate password",
                               secret.c_str(), call.Cancellable(), &Call::Done, &call, "name",
                               name.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean ok = api.secret_password_store_finish_(call.Wait(), &error);
    if (error != nullptr)
        api.g_error_free_(error);
    if (!ok)
        throw std::runtime_error("The Secret Service did not store the password");
    return kPrefix + name;
}

std::optional<std::string> SecretServiceStore::Reveal(const std::string& /*name*/,
                                                      const std::string& stored) {
    const std::string_view prefix(kPrefix);
    if (stored.compare(0, prefix.size(), prefix) != 0 || !BusAvailable())
        return std::nullopt;
    // The reference names the item: the name it was stored under.
    const std::string item = stored.substr(prefix.size());
    const SecretApi* api = Api();
    if (api == nullptr)
        return std::nullopt;
    Call call(*api);
    api->secret_password_lookup_(Schema(), call.Cancellable(), &Call::Done, &call, "name",
                                 item.c_str(), nullptr);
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

} // namespace kestrano
