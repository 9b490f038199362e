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

void PlayOnUiThread() {
    ++g_playCount;
    // No output device: stay silent rather than let the effect report errors.
    if (QMediaDevices::defaultAudioOutput().isNull()) return;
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
