#include "external/LocalProgram.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

TEST(LocalProgramFolder, PathTagChoosesFolder)
{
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
    QString Write(const QString& name, const QByteArray& data)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    }
};

TEST_F(Crc32Test, CheckValueIsNegativeAsSignedTag)
{
    uint32_t crc = 1;
    ASSERT_EQ(ComputeFileCrc32(Write("check", "123456789"), crc), 0);
    EXPECT_EQ(crc, 0xCBF43926u);
    // Pages send the sum as a signed decimal; the comparison is on the same 32 bits.
    EXPECT_EQ(static_cast<int32_t>(crc), -873187034);
}

TEST_F(Crc32Test, BlocksFoldLikeOneRun)
{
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

TEST_F(Crc32Test, MissingFileGivesErrnoAndZero)
{
    uint32_t crc = 123;
    EXPECT_EQ(ComputeFileCrc32(dir.filePath("absent"), crc), ENOENT);
    EXPECT_EQ(crc, 0u);
}

}  // namespace
