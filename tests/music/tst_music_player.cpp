/*
 * Checks the music menu commands against fakes that record what was asked of them. A test builds a
 * TestApp and, except for the one that inspects the menus, triggers an action by its object name
 * and then reads what the fake mixer and the fake dialogs noted. Answers to the file dialog are
 * queued in app.dialogs.paths before the trigger. Tests of the New Year command that need songs
 * first write them to a temporary directory, and the working directory is switched before the
 * command runs, because it looks for its songs there.
 */
#include "music/music_player.h"
#include "stderr_capture.h"
#include "test_app.h"
#include "music_files.h"

#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlin;
using namespace vexlin::test;

namespace {

// The names end in .mp3 but the content is WAV: 100 ms at 22050 Hz gives 2205 samples, 4410 data
// bytes and a file of 4454 bytes. A failing QVERIFY marks the test as failed but returns only from
// this helper, so the caller goes on.
void put_songs(const QTemporaryDir& dir, const QStringList& names)
{
    for (const QString& name : names)
        QVERIFY(write_bytes(dir.filePath(name), wav_bytes(100)));
}

void compare_filters(const std::vector<FileFilter>& actual, const std::vector<FileFilter>& expected)
{
    // A size mismatch returns here, so the loop below never indexes past the end of the shorter
    // list.
    QCOMPARE(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].label, expected[i].label);
        QCOMPARE(actual[i].patterns, expected[i].patterns);
    }
}

}  // namespace

// Qt Test runs these slots in the order declared and takes a slot ending in _data as the table of
// rows for its namesake. The class has no data members: each test makes its own app, so none
// depends on an earlier one.
class TestMusicPlayer : public QObject {
    Q_OBJECT

private slots:
    void menu_entries();
    void play_music_data();
    void play_music();
    void play_music_asks_with_its_dialog();
    void stop_music_halts_and_says_nothing();
    void new_year_plays_the_first_song_found_data();
    void new_year_plays_the_first_song_found();
    void new_year_box_opens_after_the_music_started();
    void new_year_asks_when_no_song_is_found_data();
    void new_year_asks_when_no_song_is_found();
    void new_year_looks_only_in_the_working_directory();
    void new_year_song_that_fails_ends_the_command();
};

void TestMusicPlayer::menu_entries()
{
    TestApp app;
    auto* music = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_music"));
    QVERIFY(music);
    const QList<QAction*> actions = music->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->objectName(), QStringLiteral("play_music"));
    QCOMPARE(actions[0]->text(), QStringLiteral("Воспроизвести музыку"));
    QCOMPARE(actions[1]->objectName(), QStringLiteral("stop_music"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Выключить музыку"));

    auto* new_year = app.state->main_menu->findChild<QMenu*>(QStringLiteral("menu_new_year"));
    // The entry is found by name on its own and then looked up in the New Year menu, so moving it
    // to another menu fails the test.
    QAction* entry = app.action(QStringLiteral("play_new_year_music"));
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("🎵 Новогодняя музыка"));
    QVERIFY(new_year->actions().contains(entry));
    // Countdown, music and card keep their relative order (2, 4, 5) in the shared cascade.
    const QList<QAction*> rows = new_year->actions();
    // indexOf gives -1 for an action that is not in the menu. As the first check demands at least
    // 0 and the next two demand rising positions, the three together also prove that all three
    // entries are present.
    const auto index = [&rows, &app](const char* name) { return rows.indexOf(app.action(QString::fromLatin1(name))); };
    QVERIFY(index("new_year_countdown") >= 0);
    QVERIFY(index("new_year_countdown") < index("play_new_year_music"));
    QVERIFY(index("play_new_year_music") < index("create_new_year_card"));
}

void TestMusicPlayer::play_music_data()
{
    // An empty optional stands for a cancelled dialog, which keeps it apart from any chosen path.
    // Nothing creates these files: the test is about the path being handed on unchanged.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::newRow("chosen") << std::optional<QString>(QStringLiteral("/music/песня.mp3"));
    QTest::newRow("chosen, any type") << std::optional<QString>(QStringLiteral("/music/tune.ogg"));
    QTest::newRow("cancelled") << std::optional<QString>();
}

void TestMusicPlayer::play_music()
{
    QFETCH(std::optional<QString>, answer);
    TestApp app;
    app.dialogs.paths.push_back(answer);
    app.trigger(QStringLiteral("play_music"));
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    QVERIFY(app.dialogs.boxes.empty());
    QCOMPARE(app.mixer.halts, 0);
    // Cancelling must leave the mixer alone. The check above already saw no halt, so music that
    // was on would go on playing.
    if (!answer) {
        QVERIFY(app.mixer.played.empty());
        return;
    }
    QCOMPARE(app.mixer.played.size(), std::size_t(1));
    QCOMPARE(app.mixer.played[0].path, *answer);
    // -1 is SDL_mixer's loop count for repeating without end.
    QCOMPARE(app.mixer.played[0].loops, -1);
}

void TestMusicPlayer::play_music_asks_with_its_dialog()
{
    TestApp app;
    // No answer is queued, since only the request that reached the dialog matters here.
    app.trigger(QStringLiteral("play_music"));
    const RecordedDialog& dialog = app.dialogs.file_dialogs.at(0);
    QCOMPARE(dialog.kind, RecordedDialog::open);
    QCOMPARE(dialog.request.title, QStringLiteral("Выбор музыки"));
    compare_filters(dialog.request.filters, {{QStringLiteral("Audio Files"), QStringLiteral("*.mp3")},
                                             {QStringLiteral("Все файлы"), QStringLiteral("*.*")}});
}

void TestMusicPlayer::stop_music_halts_and_says_nothing()
{
    TestApp app;
    app.trigger(QStringLiteral("stop_music"));
    // The second trigger shows that the command passes each halt on without first asking whether
    // anything plays.
    app.trigger(QStringLiteral("stop_music"));
    QCOMPARE(app.mixer.halts, 2);
    QVERIFY(app.mixer.played.empty());
    QVERIFY(app.dialogs.boxes.empty());
    QVERIFY(app.dialogs.file_dialogs.empty());
}

void TestMusicPlayer::new_year_plays_the_first_song_found_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    // Each row expects the earliest present name in the search order. With the first and third
    // missing, for instance, the second must win over the fourth.
    QTest::newRow("all four") << QStringList{"jingle_bells.mp3", "last_christmas.mp3", "all_i_want_for_christmas.mp3", "happy_new_year.mp3"} << "jingle_bells.mp3";
    QTest::newRow("second and fourth") << QStringList{"last_christmas.mp3", "happy_new_year.mp3"} << "last_christmas.mp3";
    QTest::newRow("third and fourth") << QStringList{"all_i_want_for_christmas.mp3", "happy_new_year.mp3"} << "all_i_want_for_christmas.mp3";
    QTest::newRow("fourth only") << QStringList{"happy_new_year.mp3"} << "happy_new_year.mp3";
    // The trailing slash is a mark for the test, which makes a directory of that name instead of a
    // file. The command is expected to pick it by existence alone.
    QTest::newRow("a directory counts") << QStringList{"all_i_want_for_christmas.mp3/"} << "all_i_want_for_christmas.mp3";
}

void TestMusicPlayer::new_year_plays_the_first_song_found()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString& name : present) {
        if (name.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
        else
            put_songs(dir, {name});
    }
    // Declared after dir, so it is destroyed first and the process has left the directory before
    // QTemporaryDir removes it.
    WorkingDirectory cwd(dir.path());
    TestApp app;
    app.trigger(QStringLiteral("play_new_year_music"));
    QCOMPARE(app.mixer.played.size(), std::size_t(1));
    // The path is the bare file name, not an absolute one, so it holds only relative to the
    // working directory.
    QCOMPARE(app.mixer.played[0].path, expected);
    QCOMPARE(app.mixer.played[0].loops, -1);
    QVERIFY(app.dialogs.file_dialogs.empty());
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].kind, RecordedBox::information);
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("🎵 Новогодняя музыка"));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Играет: ") + expected);
}

void TestMusicPlayer::new_year_box_opens_after_the_music_started()
{
    QTemporaryDir dir;
    put_songs(dir, {QStringLiteral("happy_new_year.mp3")});
    WorkingDirectory cwd(dir.path());
    TestApp app;
    // Stays 0 if the box never opens or opens before the music starts; only a play that came first
    // makes it 1.
    std::size_t played_when_box_opened = 0;
    app.dialogs.on_box = [&app, &played_when_box_opened](const RecordedBox&) {
        played_when_box_opened = app.mixer.played.size();
    };
    app.trigger(QStringLiteral("play_new_year_music"));
    QCOMPARE(played_when_box_opened, std::size_t(1));
}

void TestMusicPlayer::new_year_asks_when_no_song_is_found_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::newRow("chosen") << std::optional<QString>(QStringLiteral("/elsewhere/ёлочка.wav"));
    QTest::newRow("cancelled") << std::optional<QString>();
}

void TestMusicPlayer::new_year_asks_when_no_song_is_found()
{
    QFETCH(std::optional<QString>, answer);
    QTemporaryDir dir;
    // Near misses: the right name with the wrong extension, and the right extension with different
    // letter case. Neither may count as a song.
    put_songs(dir, {QStringLiteral("jingle_bells.wav"), QStringLiteral("Jingle_Bells.mp3")});
    WorkingDirectory cwd(dir.path());
    TestApp app;
    app.dialogs.paths.push_back(answer);
    app.trigger(QStringLiteral("play_new_year_music"));
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    const RecordedDialog& dialog = app.dialogs.file_dialogs[0];
    QCOMPARE(dialog.kind, RecordedDialog::open);
    QCOMPARE(dialog.request.title, QStringLiteral("Выберите новогоднюю музыку"));
    compare_filters(dialog.request.filters, {{QStringLiteral("Audio Files"), QStringLiteral("*.mp3 *.wav")},
                                             {QStringLiteral("Все файлы"), QStringLiteral("*.*")}});
    QVERIFY(app.dialogs.boxes.empty());
    if (!answer) {
        QVERIFY(app.mixer.played.empty());
        return;
    }
    QCOMPARE(app.mixer.played.size(), std::size_t(1));
    QCOMPARE(app.mixer.played[0].path, *answer);
    QCOMPARE(app.mixer.played[0].loops, -1);
}

void TestMusicPlayer::new_year_looks_only_in_the_working_directory()
{
    QTemporaryDir songs;
    // The songs exist, but in a directory that is not the current one, so the command has to fall
    // back to the dialog.
    put_songs(songs, new_year_song_names());
    QTemporaryDir elsewhere;
    WorkingDirectory cwd(elsewhere.path());
    TestApp app;
    app.trigger(QStringLiteral("play_new_year_music"));
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    QVERIFY(app.mixer.played.empty());
}

void TestMusicPlayer::new_year_song_that_fails_ends_the_command()
{
    QTemporaryDir dir;
    put_songs(dir, new_year_song_names());
    WorkingDirectory cwd(dir.path());
    TestApp app;
    // All the songs are there and only the first is set to fail. The command must stop at it: no
    // later song, no box and no dialog, just a report on stderr that names both the command and
    // the file.
    app.mixer.failing_path = QStringLiteral("jingle_bells.mp3");
    StderrCapture capture;
    app.trigger(QStringLiteral("play_new_year_music"));
    QVERIFY(app.mixer.played.empty());
    QVERIFY(app.dialogs.boxes.empty());
    QVERIFY(app.dialogs.file_dialogs.empty());
    const QString report = capture.text();
    QVERIFY2(report.contains(QStringLiteral("play_new_year_music")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("jingle_bells.mp3")), qPrintable(report));
}

// The generated main() supplies the application object that menus need. The .moc include follows
// because a Q_OBJECT class defined in a .cpp file needs its meta-object code in the same
// translation unit.
QTEST_MAIN(TestMusicPlayer)
#include "tst_music_player.moc"
