// The alert subscriber against a two-node RabbitMQ cluster with its MQTT plug-in: nodes of the
// test's own (names, cookie, data folders, free loopback ports, its own port mapper), not the
// system's service. The subscriber on one node gets what is published on the other, and after
// that node closes its connections it subscribes again by itself.
#include "../mainframe/Fixture.h"
#include "mainframe/Messages.h"
#include "mainframe/Subscriber.h"
#include "platform/TimerSet.h"
#include "widgets/TrayIcon.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <cstdio>
#include <csignal>
#include <sys/types.h>
#include <memory>

namespace {

const QString kRabbitBin = QStringLiteral("/usr/lib/rabbitmq/bin");

// Binding to port 0 lets the system choose a free port. The probe closes on return, so the number
// is not reserved: whoever receives it binds it later.
int FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One broker node with a folder of its own. The constructor only writes the configuration and
// collects the environment; Start launches the server, Ctl runs rabbitmqctl against it, and the
// destructor stops it.
class RabbitNode {
public:
    // The name "orvalis-a" gives the node name orvalis-a@localhost and the folder base/orvalis-a.
    // The MQTT port is chosen in the initializer list because the configuration file needs it, and
    // MqttPort() later hands the same number to the subscriber and the publisher.
    RabbitNode(const QString& base, const QString& name, const QProcessEnvironment& common)
        : m_name(name + QStringLiteral("@localhost")), m_dir(base + "/" + name), m_mqttPort(FreePort()) {
        QDir().mkpath(m_dir);
        QFile conf(m_dir + "/rabbitmq.conf");
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("listeners.tcp.default = 127.0.0.1:%1\n"
                                  "mqtt.listeners.tcp.default = 127.0.0.1:%2\n"
                                  "mqtt.allow_anonymous = true\n")
                       .arg(FreePort()).arg(m_mqttPort).toUtf8());
        conf.close();
        QFile plugins(m_dir + "/enabled_plugins");
        plugins.open(QIODevice::WriteOnly);
        // This file holds an Erlang term, so the closing full stop is part of the syntax.
        plugins.write("[rabbitmq_mqtt].\n");
        plugins.close();
        m_env = common;
        m_env.insert("RABBITMQ_NODENAME", m_name);
        m_env.insert("RABBITMQ_NODE_IP_ADDRESS", "127.0.0.1");
        // Both nodes run on one host, so each needs its own port for the traffic between nodes,
        // besides its AMQP and MQTT ports.
        m_env.insert("RABBITMQ_DIST_PORT", QString::number(FreePort()));
        m_env.insert("RABBITMQ_CONFIG_FILE", m_dir + "/rabbitmq.conf");
        // Neither this file nor rabbitmq-env.conf is written here. The paths still point into the
        // node's folder so that the system-wide files are not picked up instead.
        m_env.insert("RABBITMQ_ADVANCED_CONFIG_FILE", m_dir + "/advanced.config");
        m_env.insert("RABBITMQ_CONF_ENV_FILE", m_dir + "/rabbitmq-env.conf");
        m_env.insert("RABBITMQ_ENABLED_PLUGINS_FILE", m_dir + "/enabled_plugins");
        m_env.insert("RABBITMQ_MNESIA_BASE", m_dir + "/mnesia");
        m_env.insert("RABBITMQ_LOG_BASE", m_dir + "/log");
        // Stop reads this same path when the node has to be ended by force.
        m_env.insert("RABBITMQ_PID_FILE", m_dir + "/pid");
    }
    ~RabbitNode() { Stop(); }

    bool Start() {
        m_proc.setProcessEnvironment(m_env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        // Output goes to a file instead of a pipe, so nothing has to drain it while the test
        // waits, and Log can read it at any time.
        m_proc.setStandardOutputFile(m_dir + "/server.out");
        m_proc.start(kRabbitBin + "/rabbitmq-server", {});
        if (!m_proc.waitForStarted(10000))
            return false;
        // The node answers only once it has registered with the port mapper: ask until then.
        QElapsedTimer t;
        t.start();
        // The limit is checked only between attempts. An attempt begun just before 240 s may
        // itself take up to 250 s, so the worst case is about 490 s. The loop also ends as soon as
        // the server process exits.
        while (t.elapsed() < 240000 && m_proc.state() == QProcess::Running) {
            // The process limit of 250 s is longer than the tool's own 240 s, so rabbitmqctl gets
            // to report its timeout before it would be killed.
            if (Ctl({"await_startup", "--timeout", "240"}, 250000))
                return true;
            // Serves as the one-second pause between attempts, and returns early if the server
            // dies.
            m_proc.waitForFinished(1000);
        }
        return false;
    }
    // Runs one rabbitmqctl command with the node's environment, which leads it to the right cookie
    // and port mapper. True means that it ended in time, normally and with exit code 0.
    bool Ctl(const QStringList& args, int timeoutMs = 60000) const {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kRabbitBin + "/rabbitmqctl", QStringList{"-n", m_name} + args);
        const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        // Read before the kill below, so a command that timed out still leaves what it had
        // printed. The next Ctl call on this node overwrites it.
        m_lastOutput = QString::fromUtf8(p.readAll());
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        return ok;
    }
    // Does nothing if the server is not running, so the destructor may call it for a node that
    // never started. Otherwise it asks the node to stop and uses force only after another 20 s.
    void Stop() {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        Ctl({"stop"}, 60000);
        if (!m_proc.waitForFinished(20000)) {
            // The start script runs the node as its child: end the node by its own pid too.
            QFile pidFile(m_dir + "/pid");
            // A missing or unreadable number becomes 0. The check that follows matters because
            // kill() with pid 0 would signal the test's own process group.
            const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    QString Log() const {
        QFile f(m_dir + "/server.out");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(3000) : QString();
    }
    const QString& Name() const { return m_name; }
    int MqttPort() const { return m_mqttPort; }
    const QString& LastOutput() const { return m_lastOutput; }

private:
    QString m_name, m_dir;
    int m_mqttPort;
    QProcessEnvironment m_env;
    QProcess m_proc;
    // Mutable because Ctl is const but still records its output.
    mutable QString m_lastOutput;
};

// Keeps the text of packets that come from no window and have origin code 1, and does not pass
// them on to CMainFrame. Other packets take their normal path.
class RecordingFrame : public CMainFrame {
public:
    QStringList alerts;
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override {
        if (!origin.IsWindow() && origin.code() == 1) {
            alerts << packet.GetText();
            return;
        }
        CMainFrame::OnPacket(packet, origin);
    }
    bool Got(const QString& marker) const { return alerts.join('\n').contains(marker); }
};

class RabbitCluster : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        // TearDown runs after a skip too. The node pointers are then still null and m_epmdPort is
        // 0, so it has no nodes or port mapper to end.
        if (!QFileInfo(kRabbitBin + "/rabbitmq-server").isExecutable())
            GTEST_SKIP() << "rabbitmq-server is not installed (scripts/deps.sh installs it)";
        const QString base = m_dir.filePath("rabbit");
        const QString home = base + "/home";
        QDir().mkpath(home);
        // The nodes' own cookie, in a home of their own: rabbitmqctl reads it there too.
        QFile cookie(home + "/.erlang.cookie");
        ASSERT_TRUE(cookie.open(QIODevice::WriteOnly));
        cookie.write("ORVALISCLUSTERTESTCOOKIE");
        cookie.close();
        // Erlang refuses a cookie file that other users can access. The permissions are narrowed
        // after writing, since owner-read alone would not allow the write.
        cookie.setPermissions(QFileDevice::ReadOwner);
        // One port for both nodes and for rabbitmqctl, since they find each other through the same
        // port mapper. TearDown needs it again.
        m_epmdPort = FreePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("ERL_EPMD_PORT", QString::number(m_epmdPort));   // a port mapper of its own
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        m_a = std::make_unique<RabbitNode>(base, QStringLiteral("orvalis-a"), env);
        m_b = std::make_unique<RabbitNode>(base, QStringLiteral("orvalis-b"), env);
        QElapsedTimer t;
        t.start();
        if (!m_a->Start())
            GTEST_SKIP() << "RabbitMQ cannot run here: " << qPrintable(m_a->LastOutput()) << "\n"
                         << qPrintable(m_a->Log());
        // Node A has shown by now that RabbitMQ runs on this machine, so a failure of node B fails
        // the test instead of skipping it.
        ASSERT_TRUE(m_b->Start()) << qPrintable(m_b->LastOutput()) << qPrintable(m_b->Log());
        // A node can join only while its RabbitMQ application is stopped and its Erlang runtime is
        // still up, hence stop_app, join_cluster, start_app in this order.
        ASSERT_TRUE(m_b->Ctl({"stop_app"})) << qPrintable(m_b->LastOutput());
        ASSERT_TRUE(m_b->Ctl({"join_cluster", m_a->Name()})) << qPrintable(m_b->LastOutput());
        ASSERT_TRUE(m_b->Ctl({"start_app"})) << qPrintable(m_b->LastOutput());
        ASSERT_TRUE(m_a->Ctl({"cluster_status"}));
        ASSERT_TRUE(m_a->LastOutput().contains(m_b->Name())) << qPrintable(m_a->LastOutput());
        std::printf("[figure] two-node cluster up in %lld ms\n", t.elapsed());
    }
    // The nodes go before the port mapper: rabbitmqctl needs it to reach them, and epmd normally
    // refuses -kill while nodes are registered.
    void TearDown() override {
        MainFrameTest::TearDown();
        m_b.reset();
        m_a.reset();
        if (m_epmdPort) {
            // The port mapper the nodes started for themselves on the test's port.
            QProcess::execute("epmd", {"-port", QString::number(m_epmdPort), "-kill"});
        }
    }
    // The test's static_cast to RecordingFrame relies on this type.
    CMainFrame* MakeFrame() override { return new RecordingFrame(); }

    // The result is not checked: a failed publish shows up only as an alert that does not arrive.
    void Publish(int port, const QString& topic, const QString& payload) {
        QProcess p;
        p.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "-m", payload});
        p.waitForFinished(10000);
    }
    // Publishes on node B until the subscriber (on node A) has handed the alert over.
    bool PublishOnBUntilReceived(const QString& marker, int timeoutMs) {
        // A message published before the subscription exists is not kept for it, so the outer wait
        // publishes again after each 500 ms without a result. The same alert may therefore arrive
        // more than once.
        return WaitFor([&] {
            Publish(m_b->MqttPort(), "/WL/krt/5", QStringLiteral("<PKT><GBN>2005</GBN><N>%1</N></PKT>").arg(marker));
            return WaitFor([&] { return m_rec->Got(marker); }, 500);
        }, timeoutMs);
    }

    std::unique_ptr<RabbitNode> m_a, m_b;
    int m_epmdPort = 0;
    // Not owned; it points to the same object as m_frame. It must be set before
    // PublishOnBUntilReceived is called, which dereferences it.
    RecordingFrame* m_rec = nullptr;
};

TEST_F(RabbitCluster, AlertPublishedOnOneNodeReachesTheSubscriberOnTheOtherAndSurvivesItsConnectionsClosing) {
    // The subscriber is sent to node A while Publish uses node B's port, so an alert has to cross
    // the cluster to arrive.
    WriteIni(QStringLiteral("MQPORT=%1").arg(m_a->MqttPort()));   // the default back-off
    MakeMainFrame();
    m_rec = static_cast<RecordingFrame*>(m_frame);
    // The member number 5 matches the last part of the topic /WL/krt/5 used for publishing.
    Packet(QStringLiteral("<PKT><GBN>1</GBN><MBRNO>5</MBRNO></PKT>"), PacketOrigin::PageCommand());
    m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
    // Fired by hand so that the test does not wait for the timer's interval.
    m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
    ASSERT_TRUE(PublishOnBUntilReceived("across-nodes", 60000));
    EXPECT_FALSE(m_frame->Tray()->BrokerLinkDown());

    // Node A closes every client connection (as before maintenance or a rebalance).
    ASSERT_TRUE(m_a->Ctl({"close_all_connections", "test: connections closed"})) << qPrintable(m_a->LastOutput());
    EXPECT_TRUE(WaitFor([&] { return m_frame->Tray()->BrokerLinkDown(); }, 10000))
        << "the tray did not show the lost connection";
    QElapsedTimer t;
    // The marker differs from the first one, so a late repeat of "across-nodes" cannot satisfy the
    // next wait.
    t.start();
    // 1 s plus up to 10 s, and twice that if the first attempt fails.
    EXPECT_TRUE(PublishOnBUntilReceived("after-close", 90000)) << "not subscribed again";
    std::printf("[figure] alert across nodes again %lld ms after node A closed its connections\n", t.elapsed());
    // Polled, because the alert may be recorded before the tray shows the link as restored.
    EXPECT_TRUE(WaitFor([&] { return !m_frame->Tray()->BrokerLinkDown(); }, 10000));
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}
