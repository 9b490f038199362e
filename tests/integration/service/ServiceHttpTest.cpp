// otide-service against a real mosquitto broker on a free loopback port.
#include "support/TestBroker.h"

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

// Binds a throwaway listener to port 0, which makes the system pick an unused port, and returns
// that number as the listener closes. Nothing holds the port afterwards, so callers pass it on at
// once. A failed listen gives 0.
quint16 freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

// Polls with real TCP connects, since only an accepted connection proves that something listens.
// The elapsed time is checked between attempts, so the last one can run past ms by its 200 ms wait
// and the 100 ms pause.
bool waitForPort(quint16 port, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QTcpSocket sock;
        sock.connectToHost(QHostAddress::LocalHost, port);
        if (sock.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Asks the process to end, then ends it if it does not within 5 s.
void StopProcess(QProcess& proc)
{
    // A process that was never started is also NotRunning, so the destructors can call this after
    // a failed start or an earlier stop.
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(5000))
        proc.kill();
    // After kill() this waits for the process to be gone, so its QProcess is not destroyed while
    // still running. When the process has already ended, it returns at once.
    proc.waitForFinished(2000);
}

// Runs one mosquitto process from a configuration file in its own temporary directory. The
// destructor body stops the process before the members go, so the directory is still there for as
// long as the broker runs.
class Broker {
public:
    explicit Broker(quint16 port) : m_port(port) {}
    ~Broker() { stop(); }
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        const QString conf = m_dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Only loopback is listened on. The clients in these tests present no credentials, so
        // anonymous access has to be switched on.
        f.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n").arg(m_port).toUtf8());
        // Closing flushes the text to disk; the broker started below reads the file by its path.
        f.close();
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(MosquittoProgram(), {QStringLiteral("-c"), conf});
        // Started means only that the process exists. The port probe is what shows that clients
        // can connect.
        return m_proc.waitForStarted(5000) && waitForPort(m_port, 10000);
    }
    void stop() { StopProcess(m_proc); }
    quint16 port() const { return m_port; }

private:
    quint16 m_port;
    QTemporaryDir m_dir;
    QProcess m_proc;
};

// Subscribes to every alert topic and collects what arrives.
class Subscriber {
public:
    Subscriber()
    {
        // A null id together with a clean session makes the library generate one, so subscribers
        // do not push each other off the broker by sharing an id. The last argument comes back as
        // self in each callback.
        m_mosq = mosquitto_new(nullptr, true, this);
        // Runs on the library's network thread. The lambda captures nothing, so it converts to the
        // C function pointer the library expects. The library frees the message once the callback
        // returns, so topic and payload are copied into the queue.
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> g(s->m_lock);
            s->m_msgs.emplace_back(QString::fromUtf8(m->topic),
                                   QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
            s->m_cv.notify_all();
        });
        // Called when the broker acknowledges the subscription; start() waits for this flag.
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> g(s->m_lock);
            s->m_subscribed = true;
            s->m_cv.notify_all();
        });
    }
    // The order matters: loop_stop without force joins the network thread, and that thread ends
    // only after a disconnect. Destroying the handle comes last, when no callback can still be
    // running on it.
    ~Subscriber()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    // Returns true only once the broker has acknowledged the subscription. Alerts are not retained
    // for late subscribers by this setup, so a test calls this before its first request, or the
    // message could pass unseen.
    bool start(quint16 port)
    {
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        // In MQTT the # wildcard also matches its parent level, so this one filter catches "/WL"
        // itself as well as "/WL/tst" and "/WL/tst/7".
        if (mosquitto_subscribe(m_mosq, nullptr, "/WL/#", 0) != MOSQ_ERR_SUCCESS)
            return false;
        if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate is tested before sleeping too, so an acknowledgement that arrives ahead of
        // this line is not lost.
        return m_cv.wait_for(g, std::chrono::seconds(10), [this] { return m_subscribed; });
    }
    // The next message, or an empty topic after the wait.
    std::pair<QString, QByteArray> next(int seconds = 10)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // The wait releases m_lock while sleeping, which lets the callback append. A message
        // already queued is returned without waiting, and messages come out in the order they
        // arrived.
        if (!m_cv.wait_for(g, std::chrono::seconds(seconds), [this] { return !m_msgs.empty(); }))
            return {};
        auto m = m_msgs.front();
        m_msgs.pop_front();
        return m;
    }

private:
    mosquitto* m_mosq = nullptr;
    // Guards m_subscribed and m_msgs, which the network thread writes and the test thread reads.
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_subscribed = false;
    std::deque<std::pair<QString, QByteArray>> m_msgs;
};

// What request() took from one response. The status stays 0 if no HTTP answer came, and json()
// gives an empty object when the body is not a JSON object, so checks on its keys then see their
// defaults.
struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray csp;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Turns the asynchronous Qt call into a blocking one by running a local event loop until the reply
// finishes. The finished signal also comes for HTTP errors, so a 404 or 503 arrives as an ordinary
// status and not as a failure of the helper.
Reply request(const QByteArray& verb, const QUrl& url, const QByteArray& body = {},
              const QList<std::pair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    // Redirects are not followed, so a test can see the 302 itself.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An unanswered request is aborted after 15 s, which also emits finished and so ends the loop
    // below.
    req.setTransferTimeout(15000);
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);
    // Set after the caller's headers, so it would replace a Content-Type passed there. With an
    // empty body no type is set here.
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain; charset=utf-8");
    // One call serves every verb, including DELETE and a GET with an empty body.
    QNetworkReply* r = nam.sendCustomRequest(req, verb, body);
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    out.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = r->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    out.csp = r->rawHeader("Content-Security-Policy");
    out.body = r->readAll();
    r->deleteLater();
    return out;
}

// Runs the service binary as a child process. Its two output streams stay separate: waitServing()
// collects standard output in m_out, while the tests read the error text from standard error.
class Service {
public:
    ~Service() { stop(); }
    void start(const QStringList& args)
    {
        m_proc.start(QStringLiteral(OTIDE_SERVICE_BIN), args);
        // The result is not checked here: after a failed start, waitServing() finds the process
        // not running and returns false, and waitExit() returns -1000.
        m_proc.waitForStarted(5000);
    }
    // Waits for the start-up line; false if the process ended instead.
    bool waitServing(int ms = 20000)
    {
        // Output is collected in m_out across reads, so a line split between two reads is still
        // found. The text is tested before the process state, so a start-up line already read
        // counts even if the process has ended since.
        QDeadlineTimer dl(ms);
        while (!dl.hasExpired()) {
            if (m_out.contains("serving"))
                return true;
            if (m_proc.state() == QProcess::NotRunning)
                return false;
            m_proc.waitForReadyRead(100);
            m_out += m_proc.readAllStandardOutput();
        }
        return false;
    }
    // Gives the exit code, or a negative marker: -1000 when the process did not end in time, -1001
    // when it crashed. A test that expects a value above 0 therefore rules out a timeout, a crash
    // and a clean exit together.
    int waitExit(int ms = 30000)
    {
        if (!m_proc.waitForFinished(ms))
            return -1000;
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -1001;
    }
    // Drains the stream: each call returns only what has come since the last one. A caller that
    // needs the text twice, or over several reads, must keep it.
    QString stderrText() { return QString::fromUtf8(m_proc.readAllStandardError()); }
    // waitForReadyRead() reports on the current read channel only, so it is switched to standard
    // error for the wait and then put back, because waitServing() waits on standard output.
    void waitForStderr(int ms)
    {
        m_proc.setReadChannel(QProcess::StandardError);
        m_proc.waitForReadyRead(ms);
        m_proc.setReadChannel(QProcess::StandardOutput);
    }
    void stop() { StopProcess(m_proc); }

private:
    QProcess m_proc;
    QByteArray m_out;
};

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder dec(QStringDecoder::Utf8);
    // The decoder hands back a lazy result, and the assignment to QString does the decoding. That
    // is why hasError() is read only afterwards. An empty text counts as a failure, so a blank
    // page does not pass.
    const QString s = dec(bytes);
    return !dec.hasError() && !s.isEmpty();
}

// One broker and one service for the whole suite; each test uses its own requests.
class ServiceTest : public ::testing::Test {
protected:
    // The broker must accept connections before the service is told its port. Waiting for the
    // start-up line means the first test can send requests at once.
    static void SetUpTestSuite()
    {
        s_broker = new Broker(freePort());
        ASSERT_TRUE(s_broker->start()) << "mosquitto did not start";
        // Picked while the broker already holds its own port, so the two numbers differ.
        s_httpPort = freePort();
        s_service = new Service;
        // The --mqid word turns up as the second topic level: "tst" gives "/WL/tst" and
        // "/WL/tst/7" in the tests below.
        s_service->start({"--port", QString::number(s_httpPort), "--broker-port",
                          QString::number(s_broker->port()), "--mqid", "tst"});
        ASSERT_TRUE(s_service->waitServing()) << s_service->stderrText().toStdString();
    }
    // The service is stopped before the broker it is connected to. Both pointers may be null if
    // the set-up ended early, and deleting null does nothing.
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
        delete s_broker;
        s_broker = nullptr;
    }
    static QUrl url(const QString& pathAndQuery)
    {
        // The path goes in last, and arg() does not scan text it has inserted, so an escape such
        // as %2F in a path is not taken for a place marker.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(s_httpPort).arg(pathAndQuery));
    }

    static Broker* s_broker;
    static Service* s_service;
    static quint16 s_httpPort;
};
Broker* ServiceTest::s_broker = nullptr;
Service* ServiceTest::s_service = nullptr;
quint16 ServiceTest::s_httpPort = 0;

TEST_F(ServiceTest, ServesEveryPageAsUtf8HtmlUnderBothAddressForms)
{
    // The client writes base + text, so "/name" and "name" both arrive; the base itself is the main page.
    const char* paths[] = {"/otide", "/otide/", "/otide/main.aspx", "/otidemain.aspx",
                           "/otide/chat.aspx", "/otide/chatside.aspx", "/otidenotice.aspx",
                           "/otide/notice.aspx", "/otide/trade.aspx", "/otide/live.aspx",
                           "/otide/popup.aspx?tit=%EC%82%BC&con=x", "/setup/UPELVOR.aspx"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        // The checks below are EXPECTs, so one bad page does not hide the results of the others;
        // the trace names the path that failed.
        const Reply r = request("GET", url(QString::fromLatin1(p)));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
        EXPECT_TRUE(isUtf8(r.body));
        EXPECT_TRUE(r.body.contains("<meta charset=\"utf-8\">"));
        EXPECT_TRUE(r.body.contains("/otide/pelvor.js"));
        EXPECT_EQ(r.csp, "frame-ancestors 'self'");   // no foreign page frames the service
    }
    const Reply main = request("GET", url("/otide"));
    EXPECT_TRUE(main.body.contains("<title>Orvalis</title>"));
    // The body is raw bytes, so the Korean word is encoded as UTF-8 before the search.
    EXPECT_TRUE(main.body.contains(QStringLiteral("로그인").toUtf8()));

    const Reply js = request("GET", url("/otide/pelvor.js"));
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.contentType, "application/javascript; charset=utf-8");
    for (const char* fn : {"window.JSRecv", "window.JSQ7TRecv", "window.JSVerCheck", "Pelvor.jsPacket"})
        EXPECT_TRUE(js.body.contains(fn)) << fn;
    EXPECT_EQ(request("GET", url("/otide/pelvor.css")).contentType, "text/css; charset=utf-8");
}

TEST_F(ServiceTest, UnknownOrEscapingPathsAreNotFound)
{
    // An escaped slash, a subdirectory, a bare extension, a wrong prefix and two unknown names.
    // Each must end in 404 and not in some other page.
    const char* paths[] = {"/otide/nope.aspx", "/otide/..%2Fmain.cpp", "/otide/sub/main.aspx",
                           "/otide/.aspx", "/elsewhere/main.aspx", "/setup/other.aspx"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(request("GET", url(QString::fromLatin1(p))).status, 404);
    }
    const Reply root = request("GET", url("/"));
    EXPECT_EQ(root.status, 302);
    // The page exists, so the wrong verb is answered with 405 and not 404.
    EXPECT_EQ(request("POST", url("/otide/main.aspx"), "x").status, 405);
}

TEST_F(ServiceTest, HealthReportsTheBroker)
{
    const Reply r = request("GET", url("/api/health"));
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.json().value("ok").toBool());
    // "ok" tells of the service and "broker" of its connection; the reconnect test below polls
    // this second value.
    EXPECT_TRUE(r.json().value("broker").toBool());
}

TEST_F(ServiceTest, AlertsArePublishedOnTheAddressedTopicAsSent)
{
    Subscriber sub;
    // Subscribed before the first request, so that no alert is missed.
    ASSERT_TRUE(sub.start(s_broker->port()));

    const QByteArray korean = QStringLiteral("<PKT><GBN>2005</GBN><TIT>삼성전자</TIT><CON>목표가 도달 100%</CON></PKT>").toUtf8();
    // The same text as a query value. Sent by GET, it must come out as the same bytes that the
    // POST rows deliver from their body.
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(korean));
    // One request and the message it must cause. The rows show that member 0042 becomes topic
    // level 42, that "+" in a query is read as a space (a+b arrives as "a b"), and that a request
    // with mbr but no "to" goes to that member.
    struct Case {
        QByteArray verb;
        QString query;
        QByteArray body;
        QString topic;
        QByteArray payload;
    } cases[] = {
        {"POST", "to=member&mbr=7", korean, "/WL/tst/7", korean},
        {"POST", "to=member&mbr=0042", korean, "/WL/tst/42", korean},
        {"GET", "to=service&pkt=" + QString::fromLatin1(encoded), {}, "/WL/tst", korean},
        {"GET", "to=common&pkt=%3CPKT%3Ea+b%3C%2FPKT%3E", {}, "/WL", "<PKT>a b</PKT>"},
        {"GET", "mbr=9&pkt=%3CPKT%3E%3C%2FPKT%3E", {}, "/WL/tst/9", "<PKT></PKT>"},
        // The body wins over the parameter.
        {"POST", "to=common&pkt=ignored", "<PKT>body</PKT>", "/WL", "<PKT>body</PKT>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Reply r = request(c.verb, url("/api/alert?" + c.query), c.body);
        // Stops the test here, because a refused request publishes nothing and next() would then
        // wait its full 10 s.
        ASSERT_EQ(r.status, 200) << r.body.constData();
        EXPECT_TRUE(r.json().value("ok").toBool());
        EXPECT_EQ(r.json().value("topic").toString(), c.topic);
        // Each message is taken before the next request is sent, so message and row stay paired.
        const auto got = sub.next();
        EXPECT_EQ(got.first, c.topic);
        EXPECT_EQ(got.second, c.payload);
    }
}

TEST_F(ServiceTest, BadAlertRequestsAreRefusedAndPublishNothing)
{
    Subscriber sub;
    ASSERT_TRUE(sub.start(s_broker->port()));

    const QList<std::pair<QByteArray, QByteArray>> foreign = {{"Origin", "http://example.com"}};
    // One request and its refusal. Decoded, %2B is "+" and 7%2F8 is "7/8": a wildcard and a level
    // separator in MQTT, which would change the topic. The long body is 70 * 1024 = 71680 bytes,
    // and the foreign Origin is answered with 403.
    struct Case {
        QByteArray verb;
        QString query;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        int status;
    } cases[] = {
        {"POST", "to=member", "<PKT></PKT>", {}, 400},
        {"POST", "to=member&mbr=%2B", "<PKT></PKT>", {}, 400},
        {"POST", "to=member&mbr=7%2F8", "<PKT></PKT>", {}, 400},
        {"POST", "to=member&mbr=-1", "<PKT></PKT>", {}, 400},
        {"POST", "to=everyone", "<PKT></PKT>", {}, 400},
        {"POST", "to=common", "", {}, 400},
        {"GET", "to=common&pkt=", {}, {}, 400},
        {"POST", "to=common", QByteArray(70 * 1024, 'x'), {}, 413},
        {"POST", "to=common", "<PKT></PKT>", foreign, 403},
        {"DELETE", "to=common&pkt=x", {}, {}, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Reply r = request(c.verb, url("/api/alert?" + c.query), c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        // The default is true, so a reply without "ok" fails this check instead of passing it.
        EXPECT_FALSE(r.json().value("ok").toBool(true));
        EXPECT_FALSE(r.json().value("error").toString().isEmpty());
    }
    // A same-site request goes through; it must be the first message the subscriber sees.
    const Reply ok = request("POST", url("/api/alert?to=common"), "<PKT>last</PKT>",
                             {{"Origin", QStringLiteral("http://127.0.0.1:%1").arg(s_httpPort).toLatin1()}});
    ASSERT_EQ(ok.status, 200) << ok.body.constData();
    // The subscriber hands out messages in order of arrival. Had one of the refused requests been
    // published, its payload would come out here ahead of "last", so this single read covers all
    // the rows above.
    EXPECT_EQ(sub.next().second, "<PKT>last</PKT>");
}

TEST(ServiceStart, RefusesATakenPort)
{
    // A working broker is supplied, which leaves the occupied HTTP port as the reason for the
    // refusal.
    Broker broker(freePort());
    ASSERT_TRUE(broker.start());
    // Keeps listening until the test ends, so the port stays taken during the whole start.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    Service svc;
    svc.start({"--port", QString::number(taken.serverPort()), "--broker-port", QString::number(broker.port())});
    const int rc = svc.waitExit();
    EXPECT_NE(rc, 0);
    // Negative values are waitExit()'s markers for a timeout and a crash, which the check for "not
    // 0" alone would let through.
    EXPECT_GT(rc, 0) << "must exit, not crash";
    EXPECT_TRUE(svc.stderrText().contains(QString::number(taken.serverPort())));
}

TEST(ServiceStart, RefusesAnUnreachableBroker)
{
    Service svc;
    const quint16 nobody = freePort();
    // The short --broker-wait makes the service give up instead of waiting on, so the exit comes
    // within waitExit()'s 30 s.
    svc.start({"--port", QString::number(freePort()), "--broker-port", QString::number(nobody), "--broker-wait", "1"});
    const int rc = svc.waitExit();
    EXPECT_GT(rc, 0);
    // Kept in a variable because reading drains the stream; a second call would not return the
    // same text for the second check.
    const QString err = svc.stderrText();
    EXPECT_TRUE(err.contains("broker")) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::number(nobody))) << err.toStdString();
}

// Started before its broker (a demo or a session starting both at once), the service says it
// waits, then serves as soon as the broker is up.
TEST(ServiceStart, WaitsForABrokerThatStartsLater)
{
    const quint16 brokerPort = freePort();
    Service svc;
    svc.start({"--port", QString::number(freePort()), "--broker-port", QString::number(brokerPort)});
    QString err;
    QDeadlineTimer said(20000);
    // The text is appended piece by piece, since each read drains the stream and the word could be
    // split between two reads.
    while (!said.hasExpired() && !err.contains("waiting")) {
        svc.waitForStderr(100);
        err += svc.stderrText();
    }
    ASSERT_TRUE(err.contains("waiting")) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::number(brokerPort))) << err.toStdString();
    // Started only after the service has said that it waits, which fixes the order this test is
    // about.
    Broker broker(brokerPort);
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(svc.waitServing(60000)) << svc.stderrText().toStdString();
}

TEST(ServiceStart, RefusesAServiceWordThatWouldChangeTopics)
{
    // "a/b" would add a topic level, "+" and "#" are MQTT wildcards, and an empty word would leave
    // an empty level, as in "/WL//7".
    for (const char* word : {"a/b", "+", "#", ""}) {
        SCOPED_TRACE(word);
        Service svc;
        svc.start({"--port", "0", "--broker-port", "1", "--mqid", QString::fromLatin1(word)});
        EXPECT_GT(svc.waitExit(), 0);
        // A non-zero exit could also come from the broker port; the option's name in the error
        // text ties the refusal to the word.
        EXPECT_TRUE(svc.stderrText().contains("mqid"));
    }
}

TEST(ServiceStart, ReconnectsAfterTheBrokerComesBack)
{
    const quint16 brokerPort = freePort();
    // Held by pointer so the broker can be destroyed and a new one started in the middle of the
    // test.
    auto broker = std::make_unique<Broker>(brokerPort);
    ASSERT_TRUE(broker->start());
    const quint16 httpPort = freePort();
    Service svc;
    svc.start({"--port", QString::number(httpPort), "--broker-port", QString::number(brokerPort)});
    ASSERT_TRUE(svc.waitServing()) << svc.stderrText().toStdString();
    const QUrl alert(QStringLiteral("http://127.0.0.1:%1/api/alert?to=common&pkt=x").arg(httpPort));
    const QUrl health(QStringLiteral("http://127.0.0.1:%1/api/health").arg(httpPort));

    // Returns only after the broker process has been stopped.
    broker.reset();
    // The service learns of the lost connection a little later, so its health is polled. If it
    // still reports a broker at the deadline, the 503 check below decides.
    QDeadlineTimer down(20000);
    while (!down.hasExpired() && request("GET", health).json().value("broker").toBool())
        QThread::msleep(100);
    const Reply refused = request("GET", alert);
    EXPECT_EQ(refused.status, 503);
    EXPECT_FALSE(refused.json().value("ok").toBool(true));

    // The same port again, because that is the only one the service was given. The service itself
    // is not restarted.
    broker = std::make_unique<Broker>(brokerPort);
    ASSERT_TRUE(broker->start());
    QDeadlineTimer up(30000);
    while (!up.hasExpired() && !request("GET", health).json().value("broker").toBool())
        QThread::msleep(200);
    const Reply again = request("GET", alert);
    EXPECT_EQ(again.status, 200) << again.body.constData();
}

}  // namespace

int main(int argc, char** argv)
{
    // Network requests and event loops need an application object, so it exists before the tests
    // run and outlives them.
    QCoreApplication app(argc, argv);
    // Must come before other libmosquitto calls; the matching cleanup runs after the last test has
    // destroyed its subscribers.
    mosquitto_lib_init();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    mosquitto_lib_cleanup();
    return rc;
}
