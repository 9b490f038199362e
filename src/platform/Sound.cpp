#include "platform/Sound.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace {

std::atomic<int> g_playCount{0};

// Whether there is an output device, asked of the media backend once and again only when its
// devices change, not on every alert.
bool HasOutput() {
    static int known = -1;
    static QMediaDevices* devices = nullptr;
    if (!devices) {
        devices = new QMediaDevices(QCoreApplication::instance());
        QObject::connect(devices, &QMediaDevices::audioOutputsChanged, devices, [] { known = -1; });
    }
    if (known < 0) known = QMediaDevices::defaultAudioOutput().isNull() ? 0 : 1;
    return known == 1;
}

void PlayOnUiThread() {
    ++g_playCount;
    // No output device: stay silent rather than let the effect report errors.
    if (!HasOutput()) return;
    static QSoundEffect* effect = nullptr;
    if (!effect) {
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl(QStringLiteral("qrc:/res/alert.wav")));
    }
    effect->stop();  // a new alert restarts the sound, as an asynchronous system play does
    effect->play();
}

}  // namespace

namespace Sound {

void PlayAlert() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) PlayOnUiThread();
    else QMetaObject::invokeMethod(app, &PlayOnUiThread, Qt::QueuedConnection);
}

int PlayCountForTests() { return g_playCount.load(); }

}  // namespace Sound
