/*
 * Runs the built kv-protect program as a child process and checks it against the Kv library it
 * shares with the reader. An encrypted file must equal Kv::EncryptBytes of the same input and must
 * read back through Kv::ReadProtectedFile, and decrypt must restore the original bytes. A second
 * test passes an explicit key and checks the first eight output bytes against a fixed value. It
 * then checks exit 2 for a bad key or an unknown command and exit 1 for input that cannot be
 * decrypted.
 */
#include "KvEncryptionFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kTool = QStringLiteral(VELUMIX_BINARY_DIR "/tools/kv-protect/kv-protect");

int RunTool(const QStringList& args) {
    QProcess process;
    process.start(kTool, args);
    // A run still going after 30 seconds and one ending by crash or signal both give -1, which no
    // test expects, so either shows as a failure rather than as an exit code.
    if (!process.waitForFinished(30000)) {
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray ReadAll(const QString& name) {
    QFile file(name);
    // A missing or unreadable file reads as empty bytes, so the comparison that follows fails
    // instead of the test stopping.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(KvProtectTool, ProducesFilesTheReaderTakes) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("VersionInfo.xml"));
    const QString cfg = dir.filePath(QStringLiteral("VersionInfo.cfg"));
    const QByteArray xml =
        "<?xml version=\"1.0\"?><Settings><Versions ProductVersion=\"2.3.4.5\"/></Settings>";
    WriteAll(plain, xml);

    ASSERT_EQ(RunTool({QStringLiteral("encrypt"), plain, cfg}), 0);
    // The tool's output must match the library's bytes exactly, not merely decrypt to the same
    // text.
    EXPECT_EQ(ReadAll(cfg), Kv::EncryptBytes(xml));
    EXPECT_EQ(Kv::ReadProtectedFile(cfg), xml);

    const QString back = dir.filePath(QStringLiteral("back.xml"));
    ASSERT_EQ(RunTool({QStringLiteral("decrypt"), cfg, back}), 0);
    EXPECT_EQ(ReadAll(back), xml);
}

TEST(KvProtectTool, ExplicitKeyAndErrors) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out.cfg"));
    WriteAll(plain, QByteArray::fromHex("0123456789ABCDEF"));
    ASSERT_EQ(RunTool({QStringLiteral("encrypt"), plain, out, QStringLiteral("--key"),
                       QStringLiteral("133457799BBCDFF1")}),
              0);
    EXPECT_EQ(ReadAll(out).left(8).toHex(), QByteArray("85e813540f0ab405"));

    // A two-digit key and the unknown command below are usage errors, exit 2, before any file is
    // touched.
    EXPECT_EQ(RunTool({QStringLiteral("encrypt"), plain, out, QStringLiteral("--key"),
                       QStringLiteral("12")}),
              2);
    EXPECT_EQ(RunTool({QStringLiteral("scramble"), plain, out}), 2);
    WriteAll(plain, "short");
    // Five bytes are not a protected file, a processing failure that exits 1 and is kept apart
    // from the usage code 2.
    EXPECT_EQ(RunTool({QStringLiteral("decrypt"), plain, out}), 1);
    // A failed run leaves the earlier output as it was.
    EXPECT_EQ(ReadAll(out).left(8).toHex(), QByteArray("85e813540f0ab405"));
}
