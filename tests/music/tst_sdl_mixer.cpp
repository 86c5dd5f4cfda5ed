/*
 * Runs SdlMixer and the music commands against the real SDL_mixer library, with SDL's dummy audio
 * driver in place of a sound card. One mixer, opened in initTestCase(), serves the whole run, and
 * init() halts it before each test so that no music carries over. The first tests drive the mixer
 * directly; the later ones put it into a RealMixerApp, trigger menu actions and compare
 * SDL_mixer's own state with what the fake dialogs recorded. The playable pieces are generated WAV
 * files.
 */
#include "app/application.h"
#include "core/errors.h"
#include "music/music_player.h"
#include "music/sdl_mixer.h"
#include "stderr_capture.h"
#include "fakes.h"
#include "music_files.h"
#include "sanitizers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <SDL_mixer.h>

#include <atomic>
#include <memory>
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

using namespace vexlin;
using namespace vexlin::test;

namespace {

/// Memory this process holds, in bytes: its resident set, or under AddressSanitizer the bytes its
/// allocator has handed out and not taken back (freed blocks wait in a quarantine there, so the
/// resident set grows however well the code frees).
qint64 memory_in_use()
{
#ifdef VEXLIN_UNDER_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#endif
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    // The second field of statm is the resident set in pages, so 5000 pages of 4096 bytes give
    // 20480000. A missing field reads as 0 and an unreadable file as -1; the caller rejects both
    // by asking for a positive value.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

/// How much sound SDL's audio thread has mixed since this was made, in milliseconds: what the
/// mixer has played, whether music or silence.
class MixedSound {
public:
    MixedSound()
    {
        int channels = 0;
        Uint16 format = 0;
        // Mix_QuerySpec returns 0 when no device is open; the frame size then stays 0 and ms()
        // reports 0 instead of dividing by it. For 16-bit stereo a frame is 16 / 8 * 2 = 4 bytes.
        if (Mix_QuerySpec(&rate_, &format, &channels) != 0)
            frame_bytes_ = SDL_AUDIO_BITSIZE(format) / 8 * channels;
        // Registered last, once the rate and frame size are set, because the audio thread may call
        // count() from here on.
        Mix_SetPostMix(&MixedSound::count, this);
    }
    // Removes the hook, which holds this object's address, before the object goes away. For the
    // same reason the class cannot be copied.
    ~MixedSound() { Mix_SetPostMix(nullptr, nullptr); }
    MixedSound(const MixedSound&) = delete;
    MixedSound& operator=(const MixedSound&) = delete;

    // At 44100 Hz with 4-byte frames, 176400 bytes come to 1000 ms. Multiplying before dividing
    // keeps the fraction of a second.
    qint64 ms() const { return frame_bytes_ > 0 ? bytes_.load() * 1000 / (qint64(rate_) * frame_bytes_) : 0; }

private:
    static void SDLCALL count(void* self, Uint8*, int bytes) { static_cast<MixedSound*>(self)->bytes_ += bytes; }

    int rate_ = 0;
    int frame_bytes_ = 0;
    // Atomic because the audio thread adds to it while the test thread reads it.
    std::atomic<qint64> bytes_{0};
};

/// The application with the real mixer and fake boxes and dialogs.
struct RealMixerApp {
    FakeDialogs dialogs;
    FakeClock clock;
    ScriptedRandom random;
    ScriptedTimers timers;
    std::unique_ptr<AppState> state;

    explicit RealMixerApp(SdlMixer& mixer) { state = create_application({dialogs, clock, random, mixer, timers}); }
    // The body runs before any member is destroyed, so the root object is deleted while the state
    // and the fakes still exist.
    ~RealMixerApp() { delete state->root.data(); }

    void trigger(const char* name) const
    {
        // The name must belong to an action below the main menu, as the lookup result is used
        // directly.
        state->main_menu->findChild<QAction*>(QString::fromLatin1(name))->trigger();
    }
};

}  // namespace

class TestSdlMixer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void plays_and_halts();
    void endless_loop_outlasts_the_piece();
    void a_new_piece_replaces_the_current_one();
    void unloadable_file_throws_data();
    void unloadable_file_throws();
    void switching_a_hundred_times_does_not_grow_memory();
    void commands_play_and_stop();
    void new_year_plays_last_christmas_data();
    void new_year_plays_last_christmas();
    void new_year_stops_at_a_song_that_cannot_load_data();
    void new_year_stops_at_a_song_that_cannot_load();
    void new_year_without_songs_asks_data();
    void new_year_without_songs_asks();

private:
    QString wav(const QString& name, int ms = 300);

    // Shared by all tests, so a test may assume silence at its start only because of init().
    SdlMixer mixer_;
    std::unique_ptr<QTemporaryDir> files_;
};

void TestSdlMixer::initTestCase()
{
    // SDL reads this variable when it starts its audio, so it has to be set before the mixer is
    // opened.
    qputenv("SDL_AUDIODRIVER", "dummy");
    mixer_.open();
    files_ = std::make_unique<QTemporaryDir>();
    QVERIFY(files_->isValid());
}

// Qt Test calls this before every test function and every data row.
void TestSdlMixer::init()
{
    mixer_.halt();
    QVERIFY(!mixer_.playing());
}

// A file is written once per name and reused afterwards, so `ms` counts only on the first call. A
// piece of another length needs a name of its own, as short.wav and switch_a.wav have. An empty
// string means the file could not be written.
QString TestSdlMixer::wav(const QString& name, int ms)
{
    const QString path = files_->filePath(name);
    if (!QFile::exists(path) && !write_bytes(path, wav_bytes(ms)))
        return {};
    return path;
}

void TestSdlMixer::plays_and_halts()
{
    mixer_.play(wav(QStringLiteral("a.wav")), -1);
    QCOMPARE(Mix_PlayingMusic(), 1);
    QVERIFY(mixer_.playing());
    mixer_.halt();
    QCOMPARE(Mix_PlayingMusic(), 0);
    // Halting with nothing playing does nothing.
    mixer_.halt();
    QCOMPARE(Mix_PlayingMusic(), 0);
}

void TestSdlMixer::endless_loop_outlasts_the_piece()
{
    constexpr int piece_ms = 100;
    const QString short_piece = wav(QStringLiteral("short.wav"), piece_ms);
    // A finite count first: the piece has to end by itself, which proves that playing() does turn
    // false and gives the check at the end its meaning.
    mixer_.play(short_piece, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!mixer_.playing(), 3000);
    // Still playing once the audio thread has mixed the piece's length eight times over.
    MixedSound mixed;
    mixer_.play(short_piece, -1);
    // Waits for 800 ms of mixed sound rather than of clock time, so a slow machine only takes
    // longer, up to the 20 s limit.
    QVERIFY(QTest::qWaitFor([&] { return mixed.ms() >= 8 * piece_ms; }, 20000));
    QVERIFY(mixer_.playing());
}

void TestSdlMixer::a_new_piece_replaces_the_current_one()
{
    mixer_.play(wav(QStringLiteral("a.wav")), -1);
    mixer_.play(wav(QStringLiteral("b.wav")), -1);
    QCOMPARE(Mix_PlayingMusic(), 1);
    // A single halt must bring silence, although two pieces were started.
    mixer_.halt();
    QCOMPARE(Mix_PlayingMusic(), 0);
}

void TestSdlMixer::unloadable_file_throws_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "directory";
    QTest::newRow("text file") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("FIFO, refused without blocking") << "fifo";
}

void TestSdlMixer::unloadable_file_throws()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.mp3"));
    // "missing" matches no branch, so nothing is created at the path. Opening a FIFO for reading
    // normally blocks until a writer appears, so for "fifo" a plain open would hang the test
    // instead of failing it.
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("song.mp3")));
    else if (kind == QLatin1String("text"))
        QVERIFY(write_bytes(path, "Это не музыка, а просто текст.\n"));
    else if (kind == QLatin1String("empty"))
        QVERIFY(write_bytes(path, QByteArray()));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // Something must be playing already, to show below that a failed load leaves it alone.
    mixer_.play(wav(QStringLiteral("a.wav")), -1);
    bool thrown = false;
    try {
        mixer_.play(path, -1);
    } catch (const Failure& failure) {
        thrown = true;
        // The message has to name the file, since that is what tells the user which song was
        // refused.
        QVERIFY2(QString::fromStdString(failure.what()).contains(path), failure.what());
    }
    QVERIFY(thrown);
    // The piece that played goes on: a failed load frees nothing.
    QVERIFY(mixer_.playing());
}

void TestSdlMixer::switching_a_hundred_times_does_not_grow_memory()
{
    const QString a = wav(QStringLiteral("switch_a.wav"), 2000);
    const QString b = wav(QStringLiteral("switch_b.wav"), 2000);
    // Warm-up, so that buffers allocated on first use are already part of the baseline. It ends on
    // a (i = 9) and the measured loop starts on b (i = 0), so every measured call is a real
    // switch.
    for (int i = 0; i < 10; ++i)
        mixer_.play(i % 2 ? a : b, -1);
    const qint64 before = memory_in_use();
    for (int i = 0; i < 100; ++i)
        mixer_.play(i % 2 ? a : b, -1);
    const qint64 after = memory_in_use();
    // Without this, two failed readings of -1 would differ by 0 and pass.
    QVERIFY(before > 0);
    qInfo("Memory over 100 track switches: %lld KiB before, %lld KiB after, %+lld KiB", before / 1024, after / 1024,
          (after - before) / 1024);
    // Keeping the old pieces would cost about 25 KiB each, 2.5 MiB here.
    QVERIFY2(after - before < 1024 * 1024, "switching tracks must not keep the old pieces");
    QVERIFY(mixer_.playing());
}

void TestSdlMixer::commands_play_and_stop()
{
    RealMixerApp app(mixer_);
    // One answer for each play_music below, the second given while the first piece is still on.
    app.dialogs.paths = {wav(QStringLiteral("a.wav")), wav(QStringLiteral("b.wav"))};
    app.trigger("play_music");
    QCOMPARE(Mix_PlayingMusic(), 1);
    app.trigger("play_music");
    QCOMPARE(Mix_PlayingMusic(), 1);
    app.trigger("stop_music");
    QCOMPARE(Mix_PlayingMusic(), 0);
    app.trigger("stop_music");
    QCOMPARE(Mix_PlayingMusic(), 0);
    QVERIFY(app.dialogs.boxes.empty());
}

void TestSdlMixer::new_year_plays_last_christmas_data()
{
    QTest::addColumn<bool>("happy_is_garbage");
    QTest::newRow("both are music") << false;
    // Had the command gone past the second name, this would fail.
    QTest::newRow("the fourth cannot load") << true;
}

void TestSdlMixer::new_year_plays_last_christmas()
{
    // jingle_bells.mp3 is absent, so the search has to move on to the second name. The songs are
    // WAV data under .mp3 names, and the test passes only if they load all the same.
    QFETCH(bool, happy_is_garbage);
    QTemporaryDir dir;
    QVERIFY(write_bytes(dir.filePath(QStringLiteral("last_christmas.mp3")), wav_bytes(300)));
    QVERIFY(write_bytes(dir.filePath(QStringLiteral("happy_new_year.mp3")),
                        happy_is_garbage ? QByteArray("not music") : wav_bytes(300)));
    WorkingDirectory cwd(dir.path());
    RealMixerApp app(mixer_);
    bool playing_at_box = false;
    // Sampled while the box is opening, which shows that the music does not wait for the box to be
    // closed.
    app.dialogs.on_box = [this, &playing_at_box](const RecordedBox&) { playing_at_box = mixer_.playing(); };
    StderrCapture capture;
    app.trigger("play_new_year_music");
    // libmpg123 may print its own warning while the name is tried; no failure may be reported.
    QVERIFY2(!capture.text().contains(QStringLiteral("vexlin-pro:")), qPrintable(capture.text()));
    QCOMPARE(Mix_PlayingMusic(), 1);
    QVERIFY(playing_at_box);
    QCOMPARE(app.dialogs.boxes.size(), std::size_t(1));
    QCOMPARE(app.dialogs.boxes[0].title, QStringLiteral("🎵 Новогодняя музыка"));
    QCOMPARE(app.dialogs.boxes[0].message, QStringLiteral("Играет: last_christmas.mp3"));
    QVERIFY(app.dialogs.file_dialogs.empty());
}

void TestSdlMixer::new_year_stops_at_a_song_that_cannot_load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "directory";
    QTest::newRow("garbage file") << "garbage";
}

void TestSdlMixer::new_year_stops_at_a_song_that_cannot_load()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // Both kinds exist under the first name but cannot be loaded. Existence settles the choice, so
    // the command must report the failure rather than move on to the next song.
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("jingle_bells.mp3")));
    else
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("jingle_bells.mp3")), QByteArray(4096, '\x5a')));
    for (const QString& name : {QStringLiteral("last_christmas.mp3"), QStringLiteral("all_i_want_for_christmas.mp3"), QStringLiteral("happy_new_year.mp3")})
        QVERIFY(write_bytes(dir.filePath(name), wav_bytes(300)));
    WorkingDirectory cwd(dir.path());
    RealMixerApp app(mixer_);
    StderrCapture capture;
    app.trigger("play_new_year_music");
    const QString report = capture.text();
    QVERIFY2(report.contains(QStringLiteral("play_new_year_music")) && report.contains(QStringLiteral("jingle_bells.mp3")),
             qPrintable(report));
    QVERIFY(app.dialogs.boxes.empty());
    QVERIFY(app.dialogs.file_dialogs.empty());
    // The later names, all playable, were not tried.
    QCOMPARE(Mix_PlayingMusic(), 0);
}

void TestSdlMixer::new_year_without_songs_asks_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("a file is chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestSdlMixer::new_year_without_songs_asks()
{
    QFETCH(bool, choose);
    QTemporaryDir dir;
    WorkingDirectory cwd(dir.path());
    RealMixerApp app(mixer_);
    // chosen.wav lies in the shared directory, outside the working one, so it can be reached only
    // through the dialog's answer. An empty optional means the dialog was cancelled.
    app.dialogs.paths.push_back(choose ? std::optional<QString>(wav(QStringLiteral("chosen.wav"))) : std::nullopt);
    app.trigger("play_new_year_music");
    QCOMPARE(app.dialogs.file_dialogs.size(), std::size_t(1));
    QCOMPARE(app.dialogs.file_dialogs[0].request.title, QStringLiteral("Выберите новогоднюю музыку"));
    QCOMPARE(app.dialogs.file_dialogs[0].request.filters.at(0).patterns, QStringLiteral("*.mp3 *.wav"));
    QVERIFY(app.dialogs.boxes.empty());
    // After a cancel the expected 0 relies on init() having halted whatever an earlier test left
    // playing.
    QCOMPARE(Mix_PlayingMusic(), choose ? 1 : 0);
}

QTEST_MAIN(TestSdlMixer)
#include "tst_sdl_mixer.moc"
