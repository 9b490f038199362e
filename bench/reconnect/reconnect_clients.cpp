// Runs COUNT alert subscribers (the program's own SubscriberThread, with the settings the
// program reads) against one broker and writes each link change to standard output:
//   try <client> <monotonic ns>   an attempt to connect begins
//   up <client> <monotonic ns>    subscribed
//   down <client> <monotonic ns>  an attempt failed or the connection was lost
// until standard input closes. reconnect_bench.py starts several of these (libmosquitto's
// select() allows no descriptor above 1024 in one process) and reads the lines.
#include "core/Settings.h"
#include "mainframe/Subscriber.h"

#include <QCoreApplication>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {
std::mutex g_out;

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The client's id is its member number.
void OnLink(int member, SubscriberThread::LinkEvent event) {
    const long long t = MonotonicNs();
    const char* what = event == SubscriberThread::LinkEvent::Up     ? "up"
                       : event == SubscriberThread::LinkEvent::Down ? "down"
                                                                    : "try";
    std::lock_guard<std::mutex> lk(g_out);
    std::printf("%s %d %lld\n", what, member, t);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: reconnect_clients SETTINGS-FILE COUNT FIRST-ID\n");
        return 2;
    }
    Settings::SetPath(QString::fromLocal8Bit(argv[1]));
    const int count = std::atoi(argv[2]);
    const int firstId = std::atoi(argv[3]);
    SubscriberThread::SetLinkObserver(OnLink);
    std::vector<std::unique_ptr<SubscriberThread>> clients;
    for (int i = 0; i < count; ++i) {
        // What the program does at log-in, for member i; no main frame: alerts are dropped.
        clients.push_back(std::make_unique<SubscriberThread>(nullptr, ReadSubscriberConfig(firstId + i)));
    }
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    for (auto& c : clients)
        c->Stop();
    clients.clear();
    return 0;
}
