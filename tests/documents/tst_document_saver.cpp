// The save on its worker: the window turns meanwhile, what the user types waits and arrives after
// it, a long save shows a progress dialog whose Cancel keeps the old file.
#include "core/errors.h"
#include "documents/document_saver.h"
#include "open_files.h"
#include "stderr_capture.h"
#include "test_app.h"
#include "test_files.h"
#include "text/input_hold.h"
#include "text/text_buffer.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <condition_variable>
#include <mutex>

using namespace vexlin;
using namespace vexlin::test;

namespace {

QProgressDialog* progress_dialog(const TestApp& app)
{
    return app.state->root->findChild<QProgressDialog*>(QString::fromLatin1(save_progress_name));
}

/// Stops the worker at one step until the interface thread lets it go on.
class Gate {
public:
    /// Called on the worker.
    void wait_here()
    {
        std::unique_lock lock(mutex_);
        reached_ = true;
        open_.wait(lock, [this] { return opened_; });
    }
    bool reached()
    {
        const std::lock_guard lock(mutex_);
        return reached_;
    }
    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            opened_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool reached_ = false;
    bool opened_ = false;
};

QString sixty_keys()
{
    QString keys;
    for (int i = 0; i < 60; ++i)
        keys += QChar(u'a' + i % 26);
    return keys;
}

}  // namespace

class TestDocumentSaver : public QObject {
    Q_OBJECT

private slots:
    void a_save_held_at_a_step_data();
    void a_save_held_at_a_step();
    void a_quick_save_shows_no_dialog();

private:
    QTemporaryDir dir_;
};

void TestDocumentSaver::a_save_held_at_a_step_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("text, held once written") << "held.txt" << int(WriteStep::written) << false;
    QTest::newRow("text, held once synced") << "held.txt" << int(WriteStep::synced) << false;
    QTest::newRow("text, cancelled while held") << "held.txt" << int(WriteStep::written) << true;
    QTest::newRow(".docx, held once written") << "held.docx" << int(WriteStep::written) << false;
}

void TestDocumentSaver::a_save_held_at_a_step()
{
    QFETCH(QString, name);
    QFETCH(int, step);
    QFETCH(bool, cancel);

    TestApp app;
    app.state->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.state->root));
    app.text().setFocus();
    QWindow* window = app.state->root->windowHandle();
    const QString text = QStringLiteral("Ёлка и снег 🎄\n").repeated(2000);
    app.text().set_content(text);
    const QString path = dir_.filePath(name);
    const QByteArray old_bytes = "the old file\n";
    put_file(path, old_bytes);

    Gate gate;
    SaveOptions options;
    // A cancelled save stops at its next piece: hold it before the last one has gone.
    options.step = [&gate, step](WriteStep reached) {
        if (int(reached) == step)
            gate.wait_here();
    };
    bool checked = false;
    QTimer during;
    connect(&during, &QTimer::timeout, this, [&] {
        if (checked || !gate.reached())
            return;
        checked = true;
        const auto release = qScopeGuard([&] { gate.open(); });
        QVERIFY(text::input_held());
        QVERIFY(save_running());
        // The dialog waits for its time on the injected timers.
        app.timers.advance(299);
        QVERIFY(!progress_dialog(app));
        app.timers.advance(1);
        QProgressDialog* dialog = progress_dialog(app);
        QVERIFY(dialog && dialog->isVisible());
        // Typed meanwhile: held, the text as it was.
        for (const QChar c : sixty_keys())
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(app.text().content(), text);
        // Nothing else replaces the text, and the window does not close under the worker.
        app.dialogs.paths = {dir_.filePath(QStringLiteral("other.txt"))};
        StderrCapture captured;
        app.trigger(QStringLiteral("open_file"));
        QCOMPARE(captured.text(), QStringLiteral("vexlin-pro: open_file: a file is still being saved\n"));
        QVERIFY(!app.state->root->close());
        if (cancel)
            QTest::mouseClick(dialog->findChild<QAbstractButton*>(), Qt::LeftButton);
    });
    during.start(0);
    bool failed = false;
    try {
        save_document(app.text(), path, app.state->root, app.timers, options);
    } catch (const Failure& failure) {
        failed = true;
        QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("'%1': saving was cancelled").arg(path));
    }
    during.stop();
    QVERIFY(checked);
    QCOMPARE(failed, cancel);
    if (cancel) {
        QCOMPARE(file_bytes(path), old_bytes);
    } else if (name.endsWith(QLatin1String(".txt"))) {
        QVERIFY(file_bytes(path) == text.trimmed().toUtf8());
    } else {
        QVERIFY(file_bytes(path).startsWith("PK"));
    }
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QTRY_COMPARE(files_held_open_in(dir_.path()), QStringList());
    QVERIFY(!progress_dialog(app));
    QVERIFY(!save_running());
    // The keys arrive after the save, in order, at the cursor (the end).
    QTRY_COMPARE(app.text().content(), text + sixty_keys());
    QVERIFY(!text::input_held());
    QVERIFY(app.state->root->isVisible());
    QFile::remove(path);
}

void TestDocumentSaver::a_quick_save_shows_no_dialog()
{
    TestApp app;
    app.text().set_content(QStringLiteral("коротко"));
    const QString path = dir_.filePath(QStringLiteral("quick.txt"));
    save_document(app.text(), path, app.state->root, app.timers);
    QCOMPARE(file_bytes(path), QByteArray("коротко"));
    // Its timer goes with the save: time passing later shows nothing.
    app.timers.advance(1000);
    QVERIFY(!progress_dialog(app));
    QCOMPARE(app.timers.pending(), 0);
    QFile::remove(path);
}

QTEST_MAIN(TestDocumentSaver)
#include "tst_document_saver.moc"
