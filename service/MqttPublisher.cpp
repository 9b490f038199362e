/*
 * Keeps one libmosquitto client connected to the broker and sends alert packets through it. The
 * constructor prepares the client, start() opens the connection and launches the library's network
 * thread, and from then on the callbacks run on that thread. They report back through m_connack,
 * guarded by m_lock and signalled by m_cv, and through the atomic m_connected. start() has to
 * succeed before publish() can deliver anything.
 */
#include "MqttPublisher.h"

#include <mosquitto.h>

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace otide::service {

namespace {
// MOSQ_ERR_ERRNO only says that a system call failed; the reason is in errno, which callers pass
// in as a copy because later calls may overwrite it.
QString mosqError(int rc, int savedErrno)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

struct LibInit {
    LibInit() { mosquitto_lib_init(); }
    ~LibInit() { mosquitto_lib_cleanup(); }
};
}  // namespace

MqttPublisher::MqttPublisher()
{
    // A function-local static initialises the library once, before the first client is created,
    // and cleans it up at program exit.
    static LibInit init;
    // A broker drops an existing client when another connects with the same id; the process id
    // keeps two services on one machine apart.
    const QByteArray id = "otide-service-" + QByteArray::number(QCoreApplication::applicationPid());
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (m_mosq) {
        mosquitto_connect_callback_set(m_mosq, &MqttPublisher::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::onDisconnect);
        mosquitto_reconnect_delay_set(m_mosq, 1, 5, false);
    }
}

MqttPublisher::~MqttPublisher()
{
    if (!m_mosq)
        return;
    // The order matters: loop_stop without force waits for the network thread to end, which it
    // does only after a requested disconnect. The client may be destroyed only once that thread no
    // longer uses it.
    mosquitto_disconnect(m_mosq);
    if (m_loopStarted)
        mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard<std::mutex> g(p->m_lock);
        p->m_connack = rc;
    }
    p->m_connected = rc == 0;
    p->m_cv.notify_all();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int)
{
    static_cast<MqttPublisher*>(self)->m_connected = false;
}

bool MqttPublisher::start(const QString& host, int port, int waitMs, QString* error,
                          const std::function<void()>& onFirstRetry)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_mosq)
        return fail(QStringLiteral("cannot create the MQTT client"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const QByteArray h = host.toUtf8();
    int rc = MOSQ_ERR_UNKNOWN;
    int savedErrno = 0;
    bool retried = false;
    // The deadline is checked after an attempt, so even waitMs 0 tries once. With waitMs 500 and
    // instant refusals, attempts fall at about 0, 200, 400 and 600 ms, and the last one ends the
    // loop.
    for (;;) {
        errno = 0;
        rc = mosquitto_connect(m_mosq, h.constData(), port, 30);
        savedErrno = errno;
        if (rc == MOSQ_ERR_SUCCESS || std::chrono::steady_clock::now() >= deadline)
            break;
        if (onFirstRetry && !retried)
            onFirstRetry();
        retried = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(mosqError(rc, savedErrno));

    rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(mosqError(rc, errno));
    m_loopStarted = true;

    // A successful connect only means that the request went out; the broker's answer arrives
    // through onConnect. The predicate also covers an answer that came before this wait, and the
    // extra second leaves time for one when the connection was made right at the deadline.
    std::unique_lock<std::mutex> g(m_lock);
    m_cv.wait_until(g, deadline + std::chrono::seconds(1), [this] { return m_connack >= 0; });
    if (m_connack < 0)
        return fail(QStringLiteral("the broker did not answer"));
    if (m_connack != 0)
        return fail(QString::fromUtf8(mosquitto_connack_string(m_connack)));
    return true;
}

bool MqttPublisher::publish(const QString& topic, const QByteArray& payload, QString* error)
{
    if (!m_mosq) {
        if (error)
            *error = QStringLiteral("no MQTT client");
        return false;
    }
    const QByteArray t = topic.toUtf8();
    errno = 0;
    // Quality of service 0, not retained: the broker sends no acknowledgement, so success here
    // does not prove delivery to a subscriber.
    const int rc = mosquitto_publish(m_mosq, nullptr, t.constData(), int(payload.size()),
                                     payload.constData(), 0, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (error)
            *error = mosqError(rc, errno);
        return false;
    }
    return true;
}

}  // namespace otide::service
