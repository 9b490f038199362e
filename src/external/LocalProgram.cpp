#include "external/LocalProgram.h"

#include "core/Packet.h"
#include "core/Settings.h"
#include "platform/Dialogs.h"
#include "platform/Log.h"
#include "platform/ProcessUtils.h"
#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const char* const kUpdaterMissing =
    "PVU.exe 파일을 찾을수 없습니다.\nPelvor을 재설치 해 주세요.!";

void ShowStartError(unsigned code)
{
    Dialogs::Warning(QStringLiteral("프로그램 실행 에러 !!.\r\n0x%1").arg(code, 0, 16));
}

// From the event loop, not from inside the process object's signal: the box runs a modal loop.
void ShowStartErrorLater(unsigned code)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [code] { ShowStartError(code); }, Qt::QueuedConnection);
}

// The updater lives in the client's folder: a name that climbs out of it is not used.
bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

}  // namespace

namespace LocalProgram {

QString FolderFor(const QString& pathTag, const QString& moduleDir)
{
    if (pathTag.isEmpty())
        return moduleDir;
    if (pathTag == QLatin1String("SYS"))
        return QString::fromLatin1(kSystemFolder);
    if (pathTag == QLatin1String("WIN"))
        return QString::fromLatin1(kWindowsFolder);
    return pathTag;
}

}  // namespace LocalProgram

int ComputeFileCrc32(const QString& path, uint32_t& crc)
{
    crc = 0;
    const QByteArray native = QFile::encodeName(path);
    // Only a regular file is summed: opening a FIFO would wait for a writer and reading one, or a
    // device, might never end. Opened without blocking, then checked on the open descriptor.
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return error;
    }

    uLong sum = crc32(0L, Z_NULL, 0);
    unsigned char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;   // end of file or a read error: the sum so far stands
        sum = crc32(sum, block, static_cast<uInt>(got));
    }
    ::close(fd);
    crc = static_cast<uint32_t>(sum);
    return 0;
}

int RunElevated(const QString& file, const QString& parameters)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        ShowStartError(ENOENT);
        return 0;
    }
    QStringList arguments{file};
    arguments += QProcess::splitCommand(parameters);

    // pkexec asks for a password first and then runs for as long as the program does, so its
    // end is reported whenever it comes and the page's call returns at once. A refusal (126
    // dismissed, 127 not authorised or pkexec's own failure) shows its code; the program's own
    // exit status is the program's business. The object removes itself when pkexec ends.
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    ConfineChildProcess(*process);
    QObject::connect(process, &QProcess::finished, process,
                     [process](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && (code == 126 || code == 127))
                             ShowStartErrorLater(static_cast<unsigned>(code));
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        process->deleteLater();
        ShowStartErrorLater(EACCES);
    });
    process->start(pkexec, arguments);
    return 1;
}

int RunLocalProgram(const CPacket& packet)
{
    OTIDE_ASSERT_UI_THREAD();
    int elevate = packet.GetInt(QStringLiteral("RUNASADMIN"), 0);
    const QString moduleDir = GetModuleDir();
    const QString folder =
        LocalProgram::FolderFor(packet.GetValue(QStringLiteral("PATH"), QString()), moduleDir);
    QString target = folder + QLatin1Char('/') + packet.GetValue(QStringLiteral("EXEFILE"), QString());
    QString parameters = packet.GetValue(QStringLiteral("PARAM"), QString());

    bool useTarget = false;
    if (FileExists(target)) {
        const int expected = packet.GetInt(QStringLiteral("CRC"), 0);
        if (expected == 0) {
            useTarget = true;
        } else {
            uint32_t crc = 0;
            // A file that cannot be read for the sum is started unchecked.
            if (ComputeFileCrc32(target, crc) != 0 || static_cast<int32_t>(crc) == expected)
                useTarget = true;
        }
    }

    if (!useTarget) {
        const QString updater =
            packet.GetValue(QStringLiteral("UPDFILE"), QString::fromLatin1(LocalProgram::kDefaultUpdater));
        target = moduleDir + QLatin1Char('/') + updater;
        if (!IsPlainFileName(updater) || !FileExists(target)) {
            Dialogs::Warning(QString::fromUtf8(kUpdaterMissing));
            return 0;
        }
        elevate = 1;
        parameters = packet.GetValue(QStringLiteral("UPDPARAM"),
                                     QString::fromLatin1(Settings::kDefaultUpdatePage));
    }

    // Every supported system has elevation, so the flag alone decides.
    if (elevate != 0)
        return RunElevated(target, parameters);

    // The program and its parameters go as separate arguments: blanks in the path are safe.
    if (StartDetached(target, parameters, QString())) {
        qCInfo(lcLauncher).noquote() << "started" << target;
    } else {
        const int error = errno;
        qCWarning(lcLauncher).noquote() << "could not start" << target + QLatin1Char(':') << qt_error_string(error);
    }
    return 1;
}
