#pragma once
// Publishes alert packets to the broker. The connection is kept by libmosquitto's own
// network thread (mosquitto_loop_start), which also reconnects after an outage; publish()
// may be called from the HTTP thread at any time and fails cleanly while disconnected.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

struct mosquitto;

namespace otide::service {

class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual bool publish(const QString& topic, const QByteArray& payload, QString* error) = 0;
    virtual bool isConnected() const = 0;
};

class MqttPublisher final : public AlertSink {
public:
    MqttPublisher();
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Connects, retrying for up to waitMs while the broker refuses, and waits for its
    // answer. False with *error set when the broker could not be reached in time.
    // onFirstRetry runs once, when the first attempt has failed and waiting begins.
    bool start(const QString& host, int port, int waitMs, QString* error,
               const std::function<void()>& onFirstRetry = {});

    bool publish(const QString& topic, const QByteArray& payload, QString* error) override;
    bool isConnected() const override { return m_connected.load(); }

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);

    mosquitto* m_mosq = nullptr;
    bool m_loopStarted = false;
    std::atomic<bool> m_connected{false};
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_connack = -1;  // last CONNACK code, -1 before the first answer
};

}  // namespace otide::service
