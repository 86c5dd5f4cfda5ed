// Saves that cannot succeed, through the real "Сохранить" command: the file that was there stays
// byte for byte, nothing half-written is left beside it, and the text area keeps its text.
#include "open_files.h"
#include "stderr_capture.h"
#include "test_app.h"
#include "test_files.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexlin;
using namespace vexlin::test;

namespace {

enum Scene {
    missing_folder,
    read_only_file,
    read_only_folder,
    read_only_mount,
    device_full,
    disk_fills_during_write,
    disk_full_at_commit,
    docx_fills_the_disk,
};

constexpr uid_t nobody = 65534;

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

/// Text that deflate cannot shrink much, so a .docx of it is about as large as the text.
QString incompressible_text(int bytes)
{
    QString text;
    text.reserve(bytes);
    quint32 state = 2463534242u;
    while (text.size() < bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text += QChar(u'a' + char16_t(state % 26));
    }
    return text;
}

/// A tmpfs of a few pages mounted on a temporary folder for one test; unmounted again at the end.
class SmallDisk {
public:
    explicit SmallDisk(const char* options)
    {
        if (::geteuid() != 0) {
            why_not_ = QStringLiteral("not root, so no small file system can be mounted for this case");
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
            why_not_ = QStringLiteral("mounting a tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString why_not() const { return why_not_; }
    QString path() const { return dir_.path(); }

    bool remount_read_only() const
    {
        return ::mount(nullptr, QFile::encodeName(dir_.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)
            == 0;
    }

    /// Fills what is left with a file of its own; the number of bytes that went in.
    qint64 fill(const QString& name) const
    {
        const int fd = ::open(QFile::encodeName(dir_.filePath(name)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return -1;
        const QByteArray page(4096, 'f');
        qint64 written = 0;
        for (;;) {
            const ssize_t n = ::write(fd, page.constData(), size_t(page.size()));
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
        return written;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_not_;
};

/// Runs a block with the effective user `nobody`, so that a root test meets permissions as a user would.
class AsNobody {
public:
    // Real and effective ids both: Qt asks access(2), which goes by the real one. The saved id stays
    // root, which is the way back.
    AsNobody() { ok_ = ::setresgid(nobody, nobody, 0) == 0 && ::setresuid(nobody, nobody, 0) == 0; }
    ~AsNobody()
    {
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)
            qFatal("cannot return to root");
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace

class TestFailingDisk : public QObject {
    Q_OBJECT

private slots:
    void failed_save_keeps_everything_data();
    void failed_save_keeps_everything();
};

void TestFailingDisk::failed_save_keeps_everything_data()
{
    QTest::addColumn<int>("scene");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("text_bytes");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder that does not exist") << int(missing_folder) << "earlier.txt" << 100 << "No such file";
    QTest::newRow("read-only file") << int(read_only_file) << "earlier.txt" << 100 << "not writable";
    QTest::newRow("read-only folder") << int(read_only_folder) << "earlier.txt" << 100 << "Permission denied";
    QTest::newRow("read-only file system") << int(read_only_mount) << "earlier.txt" << 100 << "not writable";
    // The save dialog adds ".txt" to "/dev/full"; a link with a name is how a user reaches the device.
    QTest::newRow("name that links to /dev/full") << int(device_full) << "full.txt" << 100 << "not a regular file";
    QTest::newRow("disk fills in the middle of the write")
        << int(disk_fills_during_write) << "earlier.txt" << 200 * 1024 << "No space left on device";
    QTest::newRow("disk already full, text small enough to sit in a buffer")
        << int(disk_full_at_commit) << "earlier.txt" << 3000 << "No space left on device";
    QTest::newRow(".docx larger than the space left")
        << int(docx_fills_the_disk) << "earlier.docx" << 200 * 1024 << "No space left on device";
}

void TestFailingDisk::failed_save_keeps_everything()
{
    QFETCH(int, scene);
    QFETCH(QString, name);
    QFETCH(int, text_bytes);
    QFETCH(QString, reason);

    QTemporaryDir plain_dir;
    std::unique_ptr<SmallDisk> disk;
    if (scene == read_only_mount || scene == disk_fills_during_write || scene == disk_full_at_commit
        || scene == docx_fills_the_disk) {
        disk = std::make_unique<SmallDisk>("size=64k");
        if (!disk->mounted())
            QSKIP(qPrintable(disk->why_not()));
    }
    const QString folder = disk ? disk->path() : plain_dir.path();
    const QByteArray earlier = "the earlier file, which must survive\n";
    QString path = QDir(folder).filePath(name);
    if (scene != device_full) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }

    struct stat device_before {};
    // Writable again at the end, so that the temporary folder can be removed.
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0700); });
    switch (scene) {
    case missing_folder:
        path = QDir(folder).filePath(QStringLiteral("no/such/folder/") + name);
        break;
    case read_only_file:
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        break;
    case read_only_folder:
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        break;
    case read_only_mount:
        QVERIFY(disk->remount_read_only());
        break;
    case device_full:
        QCOMPARE(::symlink("/dev/full", QFile::encodeName(path).constData()), 0);
        QCOMPARE(::stat("/dev/full", &device_before), 0);
        break;
    case disk_full_at_commit:
        QVERIFY(disk->fill(QStringLiteral("filler")) > 0);
        break;
    default:
        break;
    }
    // As root, permissions would not stop the save: meet them as an ordinary user does.
    const bool as_user = ::geteuid() == 0 && (scene == read_only_file || scene == read_only_folder);
    if (as_user) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody, nobody), 0);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    }
    const QStringList before = entries(folder);

    TestApp app;
    const QString text = incompressible_text(text_bytes);
    app.text().set_content(text);
    app.dialogs.paths = {path};
    QString report;
    {
        StderrCapture captured;
        if (as_user) {
            AsNobody user;
            QVERIFY(user.ok());
            app.trigger(QStringLiteral("save_file"));
        } else {
            app.trigger(QStringLiteral("save_file"));
        }
        report = captured.text();
    }
    qInfo("%s", qPrintable(report.trimmed()));

    // What matters most first: the earlier file, then no leftovers, then the text area, then the report.
    if (scene == device_full) {
        QCOMPARE(QFile::symLinkTarget(path), QStringLiteral("/dev/full"));
        struct stat device_after {};
        QCOMPARE(::stat("/dev/full", &device_after), 0);
        QVERIFY(S_ISCHR(device_after.st_mode));
        QCOMPARE(device_after.st_rdev, device_before.st_rdev);
    } else {
        QCOMPARE(file_bytes(QDir(folder).filePath(name)), earlier);
    }
    QCOMPARE(entries(folder), before);
    QCOMPARE(files_held_open_in(folder), QStringList());
    QCOMPARE(app.text().content(), text);
    QVERIFY(app.dialogs.boxes.empty());
    QVERIFY2(report.startsWith(QStringLiteral("vexlin-pro: save_file: '") + path + QStringLiteral("': ")),
             qPrintable(report));
    QVERIFY2(report.contains(reason), qPrintable(report));
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
}

QTEST_MAIN(TestFailingDisk)
#include "tst_failing_disk.moc"
