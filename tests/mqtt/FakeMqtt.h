/*
 * Lets publisher tests run with no broker or network. The code under test calls Connect, Publish,
 * Subscribe and Disconnect, which record or count what they get; the test plays the broker through
 * Accept, Fail and Deliver. connected_ joins the two halves: Accept alone sets it, and while it is
 * false publishes, subscriptions and deliveries are dropped without a trace.
 */
#pragma once
// A broker connection whose far side is the test: it records what is
// published and raises the events the test asks for.

#include "platform/Mqtt.h"

#include <string>
#include <utility>
#include <vector>

namespace kestrano::fakes {

struct Published {
    std::string topic;
    std::string payload;
    bool retain = false;
    int qos = 0;
};

class FakeMqttClient : public platform::MqttClient {
  public:
    void Connect(const platform::MqttConnectOptions& o) override {
        // No answer is given here: the attempt stays open until the test calls Accept or Fail, and
        // a retry is one more entry.
        connects.push_back(o);
        connected_ = false;
    }
    void Publish(const std::string& topic, const std::string& payload, bool retain,
                 int qos) override {
        if (connected_)
            published.push_back({topic, payload, retain, qos});
    }
    void Subscribe(const std::string& filter, int qos) override {
        if (connected_)
            subscribed.emplace_back(filter, qos);
    }
    // A message from the broker.
    void Deliver(const std::string& topic, const std::string& payload, bool retained) {
        if (connected_ && onMessage)
            onMessage(topic, payload, retained);
    }
    void Disconnect() override {
        ++disconnects;
        connected_ = false;
    }
    bool IsConnected() const override { return connected_; }

    void Accept() {
        // Set before the callback, as Publish would otherwise drop what onConnected sends from
        // inside it.
        connected_ = true;
        if (onConnected)
            onConnected();
    }
    void Fail(platform::MqttFailure reason, const std::string& text = "") {
        connected_ = false;
        if (onDisconnected)
            onDisconnected(reason, text);
    }

    std::vector<platform::MqttConnectOptions> connects;
    std::vector<Published> published;
    std::vector<std::pair<std::string, int>> subscribed;
    int disconnects = 0;

  private:
    bool connected_ = false;
};

} // namespace kestrano::fakes
