#include "external/LocalProgram.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

TEST(LocalProgramFolder, PathTagChoosesFolder) {
    const struct { const char* tag; const char* folder; } cases[] = {
        {"", "/opt/client"},
        {"SYS", "/usr/bin"},
        {"WIN", "/usr/lib"},
        {"sys", "sys"},   // exact comparison: anything else is a folder of that name
        {"Win", "Win"},
        {"/srv/tools dir", "/srv/tools dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(LocalProgram::FolderFor(c.tag, "/opt/client"), c.folder);
    }
}

class Crc32Test : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Write(const QString& name, const QByteArray& data) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    }
};

TEST_F(Crc32Test, CheckValueIsNegativeAsSignedTag) {
    uint32_t crc = 1;
    ASSERT_EQ(ComputeFileCrc32(Write("check", "123456789"), crc), 0);
    EXPECT_EQ(crc, 0xCBF43926u);
    // Pages send the sum as a signed decimal; the comparison is on the same 32 bits.
    EXPECT_EQ(static_cast<int32_t>(crc), -873187034);
}

TEST_F(Crc32Test, BlocksFoldLikeOneRun) {
    QByteArray data;
    for (int i = 0; i < 3 * 4096 + 17; ++i)
        data.append(static_cast<char>((i * 131) ^ (i >> 5)));
    uint32_t crc = 0;
    ASSERT_EQ(ComputeFileCrc32(Write("big", data), crc), 0);
    EXPECT_EQ(crc, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(data.constData()), data.size())));

    ASSERT_EQ(ComputeFileCrc32(Write("empty", QByteArray()), crc), 0);
    EXPECT_EQ(crc, 0u);
}

TEST_F(Crc32Test, MissingFileGivesErrnoAndZero) {
    uint32_t crc = 123;
    EXPECT_EQ(ComputeFileCrc32(dir.filePath("absent"), crc), ENOENT);
    EXPECT_EQ(crc, 0u);
}

// The sum is taken in a child that an alarm ends, so a read that never returns fails the test
// instead of holding it.
struct ChildSum {
    bool finished = false;
    int result = -1;
    uint32_t crc = 1;
};

ChildSum SumInChild(const QString& path) {
    ChildSum out;
    int fds[2];
    if (::pipe(fds) != 0)
        return out;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(60);
        uint32_t crc = 1;
        const int result = ComputeFileCrc32(path, crc);
        const uint32_t reply[2] = {static_cast<uint32_t>(result), crc};
        const bool sent = ::write(fds[1], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    uint32_t reply[2] = {0, 0};
    out.finished = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0
                   && ::read(fds[0], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
    ::close(fds[0]);
    if (out.finished) {
        out.result = static_cast<int>(reply[0]);
        out.crc = reply[1];
    }
    return out;
}

TEST_F(Crc32Test, WhatIsNoRegularFileCannotBeReadAndNeverHolds) {
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString heldFifo = dir.filePath("held fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(heldFifo).constData(), 0600), 0);
    // A writer that never writes: a read would wait for it.
    const int writer = ::open(QFile::encodeName(heldFifo).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    const struct { QString path; int result; } cases[] = {
        {fifo, EINVAL},               // no writer: a blocking open would wait for one
        {heldFifo, EINVAL},
        {"/dev/zero", EINVAL},        // endless
        {dir.path(), EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ChildSum sum = SumInChild(c.path);
        ASSERT_TRUE(sum.finished) << "the sum did not return";
        EXPECT_EQ(sum.result, c.result);
        EXPECT_EQ(sum.crc, 0u);
    }
    ::close(writer);
}

}  // namespace
