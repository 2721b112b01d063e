#include "settings/SecretStores.h"

#include <cstdlib>
#include <libsecret/secret.h>
#include <stdexcept>

namespace kestrano {

namespace {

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
    Call() : context_(g_main_context_new()), cancel_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~Call() {
        if (result_ != nullptr)
            g_object_unref(result_);
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancel_);
        g_main_context_unref(context_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* Cancellable() const { return cancel_; }
    static void Done(GObject*, GAsyncResult* result, gpointer self) {
        auto* call = static_cast<Call*>(self);
        call->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }
    // Runs until Done; returns the result, owned by the Call.
    GAsyncResult* Wait() {
        GSource* timer = g_timeout_source_new(kTimeoutMs);
        g_source_set_callback(
            timer,
            [](gpointer c) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(c));
                return G_SOURCE_REMOVE;
            },
            cancel_, nullptr);
        g_source_attach(timer, context_);
        while (result_ == nullptr)
            g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return result_;
    }

  private:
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
    Call call;
    secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, "Kestrano StarGate password",
                          secret.c_str(), call.Cancellable(), &Call::Done, &call, "name",
                          name.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_finish(call.Wait(), &error);
    if (error != nullptr)
        g_error_free(error);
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
    Call call;
    secret_password_lookup(Schema(), call.Cancellable(), &Call::Done, &call, "name", item.c_str(),
                           nullptr);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(call.Wait(), &error);
    if (error != nullptr)
        g_error_free(error);
    if (secret == nullptr)
        return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);
    return out;
}

} // namespace kestrano
