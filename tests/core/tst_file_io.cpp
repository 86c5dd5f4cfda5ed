// The atomic write killed at each of its steps, and what an interrupted write leaves for the next.
#include "core/file_io.h"
#include "open_files.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vexlin;

using vexlin::test::file_bytes;
using vexlin::test::put_file;

namespace {

// The hidden filter matters here, since the names an interrupted write leaves start with a dot.
// Without it a leftover would go uncounted and the checks on the folder would pass wrongly.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

/// Several pieces, so that the kill comes after the early writeback has started.
QByteArray new_text()
{
    QByteArray text;
    // 20 << 20 is 20 MiB. The loop stops after the first line that reaches it, so the text ends
    // with a whole line, and the running number makes each line differ from the others, so that
    // lost or swapped pieces show.
    for (int i = 0; text.size() < (20 << 20); ++i)
        text += "строка " + QByteArray::number(i) + " of the new text\n";
    return text;
}

/// What a write of ours leaves when killed before the rename, in the form it gives: the name of the
/// target, then sixteen hexadecimal digits.
QString leftover_name(const QString& target, const char* digits = "00000000deadbeef")
{
    // For notes.txt with the default digits this gives .notes.txt.vexlin-00000000deadbeef.
    return QLatin1Char('.') + target + QStringLiteral(".vexlin-") + QLatin1String(digits);
}

}  // namespace

class TestFileIo : public QObject {
    Q_OBJECT

private slots:
    void killed_at_a_step_leaves_a_whole_file_data();
    void killed_at_a_step_leaves_a_whole_file();
    void removes_only_its_own_leftovers_data();
    void removes_only_its_own_leftovers();
    void keeps_the_permissions_of_the_file_it_replaces();
    void writes_every_byte_in_order_data();
    void writes_every_byte_in_order();
};

// Each row names the step at which the child dies and the state the folder must then be in. Up to
// synced the new text has no name there, so nothing is left over. At named a new file already has
// its final name, while over an existing file the old text still holds the target and the new one
// sits beside it as a stray.
void TestFileIo::killed_at_a_step_leaves_a_whole_file_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("new_one_whole");
    QTest::addColumn<int>("strays");

    QTest::newRow("new file, killed once written") << false << int(WriteStep::written) << false << 0;
    QTest::newRow("new file, killed once synced") << false << int(WriteStep::synced) << false << 0;
    QTest::newRow("new file, killed once named") << false << int(WriteStep::named) << true << 0;
    QTest::newRow("over a file, killed once written") << true << int(WriteStep::written) << false << 0;
    QTest::newRow("over a file, killed once synced") << true << int(WriteStep::synced) << false << 0;
    // The one instant a name is left: between the link and the rename. The next save removes it.
    QTest::newRow("over a file, killed at the rename") << true << int(WriteStep::named) << false << 1;
    QTest::newRow("over a file, killed once replaced") << true << int(WriteStep::replaced) << true << 0;
}

// Runs the write in a forked child that kills itself at the chosen step, then inspects from the
// parent what is on the disk. The parent lives on, so its temporary folder outlasts the kill and a
// second write can be tried in it.
void TestFileIo::killed_at_a_step_leaves_a_whole_file()
{
    QFETCH(bool, existing);
    QFETCH(int, step);
    QFETCH(bool, new_one_whole);
    QFETCH(int, strays);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("killed.txt"));
    const QByteArray old_text = "the old text, which must survive whole\n";
    if (existing)
        put_file(path, old_text);
    const QByteArray text = new_text();

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        WriteWatch watch;
        // SIGKILL cannot be caught, so no destructor or handler of the child gets to tidy up, just
        // as when the process is killed from outside.
        watch.step = [step](WriteStep reached) {
            if (int(reached) == step)
                ::raise(SIGKILL);
        };
        // The child must leave through _exit. Returning or exiting normally would run the test's
        // own cleanup in the child and remove the folder the parent is about to inspect.
        try {
            write_file_atomically(path, text, watch);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(3);  // the step never came
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Either exit code of the child fails here, as it was not killed by a signal. The number
    // printed is the raw wait status, not the code: on Linux exit code 2 shows as 512 and 3 as
    // 768.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(QString::number(status)));

    const QByteArray expected = new_one_whole ? text : existing ? old_text : QByteArray("<missing>");
    QVERIFY(file_bytes(path) == expected);
    const QStringList left = stray_temporary_files(path);
    QCOMPARE(left.size(), strays);
    // Counts everything in the folder, so a leftover that stray_temporary_files does not recognise
    // is noticed too. Killed at the rename over a file, the sum is 1 + 1 = 2; a new file killed
    // once written gives 0.
    QCOMPARE(entries(folder.path()).size(), (existing || new_one_whole ? 1 : 0) + strays);

    // The next save leaves the target alone in its folder, whatever the kill left.
    write_file_atomically(path, QByteArray("saved again\n"));
    QCOMPARE(file_bytes(path), QByteArray("saved again\n"));
    QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("killed.txt")});
    // Retries for a while instead of checking once, so a descriptor closed shortly after the write
    // returns still passes.
    QTRY_COMPARE(vexlin::test::files_held_open_in(folder.path()), QStringList());
}

void TestFileIo::removes_only_its_own_leftovers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("what a killed save of ours left") << "leftover" << true;
    QTest::newRow("one a save is writing now (locked)") << "locked" << false;
    QTest::newRow("a link of that name") << "symlink" << false;
    QTest::newRow("a file with another name besides") << "hard link" << false;
    QTest::newRow("a folder of that name") << "folder" << false;
    QTest::newRow("fifteen digits") << "short name" << false;
    QTest::newRow("capital digits") << "capitals" << false;
    QTest::newRow("another target's") << "other target" << false;
}

// Puts one candidate beside the target, asks stray_temporary_files about it, then writes the
// target and checks that the candidate is gone or kept to match. The listing and the removal must
// agree on what counts as a leftover.
void TestFileIo::removes_only_its_own_leftovers()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.txt"));
    put_file(path, "old");
    QString name = leftover_name(QStringLiteral("notes.txt"));
    if (kind == QLatin1String("short name"))
        name = leftover_name(QStringLiteral("notes.txt"), "0000000deadbeef");
    else if (kind == QLatin1String("capitals"))
        name = leftover_name(QStringLiteral("notes.txt"), "00000000DEADBEEF");
    else if (kind == QLatin1String("other target"))
        name = leftover_name(QStringLiteral("other.txt"));
    const QString candidate = folder.filePath(name);
    const QByteArray native = QFile::encodeName(candidate);
    int lock_fd = -1;
    if (kind == QLatin1String("symlink")) {
        put_file(folder.filePath(QStringLiteral("elsewhere")), "not ours");
        // The relative target resolves from the link's own folder, so the link points at a file
        // that exists.
        QCOMPARE(::symlink("elsewhere", native.constData()), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(name));
    } else {
        put_file(candidate, "half a text");
        // The second name raises the link count to 2, which is all that sets this file apart from
        // a real leftover.
        if (kind == QLatin1String("hard link"))
            QCOMPARE(::link(native.constData(), QFile::encodeName(folder.filePath(QStringLiteral("kept"))).constData()), 0);
        if (kind == QLatin1String("locked")) {
            // An flock lock belongs to the open file description, so it also stands against
            // another open of the file within this same process. The descriptor has to stay open
            // across the write, since closing it gives up the lock.
            lock_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(lock_fd >= 0);
            QCOMPARE(::flock(lock_fd, LOCK_EX), 0);
        }
    }
    QCOMPARE(stray_temporary_files(path), removed ? QStringList{candidate} : QStringList());
    write_file_atomically(path, QByteArray("new"));
    if (lock_fd >= 0)
        ::close(lock_fd);
    QCOMPARE(file_bytes(path), QByteArray("new"));
    QFileInfo after(candidate);
    // exists() follows a link and is false when its target is gone, so isSymLink() is asked as
    // well to see the link itself.
    QCOMPARE(after.exists() || after.isSymLink(), !removed);
}

void TestFileIo::keeps_the_permissions_of_the_file_it_replaces()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("mode.txt"));
    const QString fresh = folder.filePath(QStringLiteral("fresh.txt"));
    put_file(path, "old");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // The umask holds for the whole process, so the old one is kept and put back once both writes
    // are done.
    const mode_t mask = ::umask(027);
    write_file_atomically(path, QByteArray("new"));
    write_file_atomically(fresh, QByteArray("new"));
    ::umask(mask);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // 07777 drops the file type bits that st_mode also carries.
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
    // A new file: what the umask leaves of rw for everyone, as any other program's.
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    // 0666 with the bits of 027 taken out is 0640.
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
}

void TestFileIo::writes_every_byte_in_order_data()
{
    // Past 16 MiB a big file goes to the disk through an aligned buffer: the pieces' ends, the
    // block boundaries and the buffer's ends fall anywhere against each other.
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("total");
    // The + binds tighter than the streaming <<, so the total is one value, 41,944,274 bytes. It
    // is no multiple of 4093, which leaves a short last piece.
    QTest::newRow("small pieces of a prime size") << 4093 << (40 << 20) + 1234;
    // Seven pieces of 4,194,305 bytes, then a last one of 2,097,152.
    QTest::newRow("pieces just over a buffer") << (4 << 20) + 1 << (30 << 20) + 7;
    QTest::newRow("one piece") << (20 << 20) + 3 << (20 << 20) + 3;
    // Exactly 3072 pieces, with no tail left over.
    QTest::newRow("a whole number of blocks") << 8192 << (24 << 20);
    QTest::newRow("small file") << 1000 << 5555;
}

void TestFileIo::writes_every_byte_in_order()
{
    QFETCH(int, piece);
    QFETCH(int, total);
    QByteArray text(total, Qt::Uninitialized);
    // A fixed seed gives the same text on every run. It must not be zero, from which the shifts
    // and xors below would never get away.
    quint32 state = 2463534242u;
    for (char& c : text) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = char('a' + state % 26);
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("order.txt"));
    write_file_atomically(path, [&](const ByteSink& sink) {
        // The last call passes only what remains: for 5555 bytes in pieces of 1000, five full
        // pieces and then 555.
        for (qsizetype at = 0; at < text.size(); at += piece)
            sink(QByteArrayView(text).sliced(at, qMin<qsizetype>(piece, text.size() - at)));
    });
    const QByteArray written = file_bytes(path);
    QCOMPARE(written.size(), text.size());
    QVERIFY(written == text);
}

QTEST_GUILESS_MAIN(TestFileIo)
#include "tst_file_io.moc"
