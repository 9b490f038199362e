// q7t-standin: a stand-in for the trading program, for tests. It does what the client relies on
// (instance mutex, window title, registration with the main frame) and records what it gets.
//
//   q7t-standin <main frame handle hex> <member no> <brokerage s> <instance n> [options]
//     --slow-start MS         wait MS milliseconds before taking the mutex and registering
//     --no-register           publish the window but never send the registration
//     --hang-after-register   stop answering once registered (until SIGTERM)
//     --answer-only-title     answer Title and ClassName at once, never SendMessage or CopyData
//                             (what arrives is still recorded)
//     --send-on-start TEXT    send the packet TEXT to the main frame after registering
//
// Environment:
//   Q7T_STANDIN_LOG  file to append one JSON line per event to
//   Q7T_STANDIN_CTL  control file polled every 100 ms, one command a line:
//                    "send <packet text>", "message <msg> <wParam> <lParam>", "hang [seconds]", "quit"
//   Q7T_STANDIN_INI  the client's settings file; else vexta.ini in the working folder or its
//                    parent, else beside this program or in its parent folder
//
// Exit codes: 0 quit or SIGTERM/SIGINT, 2 bad arguments, 3 the instance mutex already exists,
// 4 no session bus.

#include "core/Packet.h"
#include "core/SettingKeys.h"
#include "platform/NamedMutex.h"
#include "platform/WindowBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr uint kTraderRegister = 5026;
constexpr quint64 kCopyDataPacket = 33174;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Options {
    WindowHandle mainFrame = 0;
    qint64 member = 0;
    int sec = 0;
    int nth = 0;
    int slowStartMs = 0;
    bool noRegister = false;
    bool hangAfterRegister = false;
    bool answerOnlyTitle = false;
    QString sendOnStart;
};

// One event, written as a JSON object on one line. Numbers keep all 64 bits.
class Event {
public:
    explicit Event(const char* name) { Str("ev", QString::fromLatin1(name)); }
    Event& Str(const char* key, const QString& value) {
        const QByteArray arr = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return Raw(key, arr.mid(1, arr.size() - 2));
    }
    Event& Num(const char* key, qint64 v) { return Raw(key, QByteArray::number(v)); }
    Event& UNum(const char* key, quint64 v) { return Raw(key, QByteArray::number(v)); }
    Event& Bool(const char* key, bool v) { return Raw(key, v ? "true" : "false"); }
    QByteArray Line() const { return "{" + m_fields.join(',') + "}\n"; }

private:
    Event& Raw(const char* key, const QByteArray& json) {
        m_fields.append('"' + QByteArray(key) + "\":" + json);
        return *this;
    }
    QByteArrayList m_fields;
};

void Record(const Event& e) {
    const QString path = qEnvironmentVariable("Q7T_STANDIN_LOG");
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(e.Line());   // closed (flushed) at once, so a reader sees every line
}

// Sleeps without answering anybody, but still ends on a signal.
void Hang(qint64 ms) {
    for (qint64 slept = 0; !g_stop && (ms < 0 || slept < ms); slept += 50)
        QThread::msleep(50);
}

QString FindSettingsFile() {
    const QString env = qEnvironmentVariable("Q7T_STANDIN_INI");
    if (!env.isEmpty())
        return env;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {QDir::current().filePath(QStringLiteral("vexta.ini")),
                                    QDir::current().filePath(QStringLiteral("../vexta.ini")),
                                    appDir + QStringLiteral("/vexta.ini"),
                                    appDir + QStringLiteral("/../vexta.ini")};
    for (const QString& c : candidates) {
        if (QFileInfo(c).isFile())
            return QFileInfo(c).absoluteFilePath();
    }
    return {};
}

bool ParseArgs(const QStringList& args, Options* o) {
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--no-register")) {
            o->noRegister = true;
        } else if (a == QLatin1String("--hang-after-register")) {
            o->hangAfterRegister = true;
        } else if (a == QLatin1String("--answer-only-title")) {
            o->answerOnlyTitle = true;
        } else if (a == QLatin1String("--slow-start") && hasValue) {
            bool ok = false;
            o->slowStartMs = args[++i].toInt(&ok);
            if (!ok || o->slowStartMs < 0)
                return false;
        } else if (a == QLatin1String("--send-on-start") && hasValue) {
            o->sendOnStart = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            return false;
        } else {
            positional.append(a);
        }
    }
    if (positional.size() != 4)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    o->mainFrame = WindowBus::HandleFromText(positional[0]);
    o->member = positional[1].toLongLong(&ok1);
    o->sec = positional[2].toInt(&ok2);
    o->nth = positional[3].toInt(&ok3);
    return ok1 && ok2 && ok3;
}

class StandIn : public BusWindowHandler {
public:
    explicit StandIn(const Options& o) : m_opt(o), m_window(this, QStringLiteral("Q7TClass")) {}

    qint64 BusSendMessage(uint message, quint64 wParam, quint64 lParam) override {
        RecordMessage(false, message, wParam, lParam);
        return 1;
    }
    void BusPostMessage(uint message, quint64 wParam, quint64 lParam) override {
        RecordMessage(true, message, wParam, lParam);
    }
    bool BusHoldsAnswers() const override { return m_opt.answerOnlyTitle; }
    qint64 BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) override {
        Event e("copydata");
        e.UNum("w", wParam).UNum("dwData", dwData).Num("size", data.size())
            .Str("hex", QString::fromLatin1(data.toHex()));
        if (dwData == kCopyDataPacket)
            e.Str("text", CPacket::FromAnsi(data.constData(), data.size()).GetText());
        Record(e);
        return 1;
    }

    BusWindow& Window() { return m_window; }

    void SendPacket(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        const QByteArray ansi = CPacket::FromUtf8(utf8.constData(), utf8.size()).ToAnsi();
        const qint64 answer =
            WindowBus::CopyData(m_opt.mainFrame, m_window.Handle(), kCopyDataPacket, ansi);
        Record(Event("sent").Str("text", text).Num("answer", answer));
    }

    // Runs the commands added to the control file since the last poll.
    void PollControl() {
        const QString path = qEnvironmentVariable("Q7T_STANDIN_CTL");
        QFile f(path);
        if (path.isEmpty() || !f.open(QIODevice::ReadOnly) || !f.seek(m_ctlOffset))
            return;
        const QByteArray fresh = f.readAll();
        const qsizetype end = fresh.lastIndexOf('\n');
        if (end < 0)
            return;   // a line still being written
        m_ctlOffset += end + 1;
        for (const QByteArray& raw : fresh.left(end).split('\n'))
            Command(QString::fromUtf8(raw).trimmed());
    }

private:
    void RecordMessage(bool posted, uint message, quint64 wParam, quint64 lParam) {
        Record(Event("message").Bool("post", posted).Num("msg", message).UNum("w", wParam)
                   .UNum("l", lParam).Str("lhex", WindowBus::HandleText(lParam)));
    }

    void Command(const QString& line) {
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("send")) {
            SendPacket(rest);
        } else if (verb == QLatin1String("message")) {
            const QStringList p = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (p.size() != 3)
                return;
            const qint64 answer = WindowBus::SendMessage(m_opt.mainFrame, p[0].toUInt(),
                                                         p[1].toULongLong(), p[2].toULongLong());
            Record(Event("message-sent").Num("msg", p[0].toUInt()).Num("answer", answer));
        } else if (verb == QLatin1String("hang")) {
            Record(Event("hang"));
            bool ok = false;
            const int seconds = rest.toInt(&ok);
            Hang(ok ? qint64(seconds) * 1000 : -1);
        } else if (verb == QLatin1String("quit")) {
            Record(Event("exit").Str("reason", QStringLiteral("quit")));
            QCoreApplication::quit();
        }
    }

    Options m_opt;
    BusWindow m_window;
    qint64 m_ctlOffset = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options opt;
    if (!ParseArgs(app.arguments(), &opt)) {
        std::fprintf(stderr,
                     "usage: q7t-standin <main frame handle hex> <member no> <s> <n> "
                     "[--slow-start MS] [--no-register] [--hang-after-register] [--answer-only-title] "
                     "[--send-on-start TEXT]\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    Hang(opt.slowStartMs);
    if (g_stop)
        return 0;

    const QString ini = FindSettingsFile();
    const QString section = QStringLiteral("VEXTA");
    const QString mtx = Settings::ReadTextFrom(ini, section, Settings::Key::Mtx.Name(),
                                               Settings::Key::Mtx.Default(), Settings::Key::Mtx.capacity);
    const QString winName = Settings::ReadTextFrom(ini, section, Settings::Key::WinName.Name(),
                                                   Settings::Key::WinName.Default(),
                                                   Settings::Key::WinName.capacity);
    const QString mutexName = QStringLiteral("%1-%2-%3").arg(mtx).arg(opt.sec).arg(opt.nth);
    const QString title = QStringLiteral("%1(%2.%3)").arg(winName).arg(opt.sec).arg(opt.nth);

    Event start("start");
    start.Num("pid", QCoreApplication::applicationPid()).Str("main", WindowBus::HandleText(opt.mainFrame))
        .Num("member", opt.member).Num("sec", opt.sec).Num("nth", opt.nth).Str("ini", ini)
        .Str("mutexName", mutexName).Str("title", title);

    NamedMutex mutex;
    const NamedMutex::Result mr = mutex.Create(mutexName);
    if (mr != NamedMutex::Result::Created) {
        const bool exists = mr == NamedMutex::Result::AlreadyExists;
        Record(start.Str("mutex", exists ? QStringLiteral("AlreadyExists") : QStringLiteral("Failed")));
        return exists ? 3 : 4;
    }
    StandIn standIn(opt);
    if (!standIn.Window().Publish(title)) {
        Record(start.Str("mutex", QStringLiteral("Created")).Bool("published", false));
        return 4;
    }
    const WindowHandle self = standIn.Window().Handle();
    Record(start.Str("mutex", QStringLiteral("Created")).Bool("published", true)
               .Str("handle", WindowBus::HandleText(self)).UNum("handleNum", self)
               .Bool("ownsTitle", standIn.Window().OwnsTitleName()));

    if (!opt.noRegister) {
        const qint64 answer = WindowBus::SendMessage(opt.mainFrame, kTraderRegister,
                                                     quint64(opt.sec) * 10 + quint64(opt.nth), self);
        Record(Event("registered").Num("answer", answer));
    }
    if (!opt.sendOnStart.isEmpty())
        standIn.SendPacket(opt.sendOnStart);
    if (!opt.noRegister && opt.hangAfterRegister) {
        Record(Event("hang"));
        Hang(-1);
    }

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop) {
            Record(Event("exit").Str("reason", QStringLiteral("signal")));
            QCoreApplication::quit();
            return;
        }
        standIn.PollControl();
    });
    poll.start(100);
    return g_stop ? 0 : app.exec();
}
