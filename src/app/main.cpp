/*
 * Sets up Qt, opens the mixer, builds the application state on the platform services and runs the
 * event loop until the main window is destroyed. A mixer that throws on opening ends the program
 * with exit code 1 before any window is built.
 */
#include "app/application.h"
#include "core/errors.h"
#include "core/guard.h"
#include "core/qt_dialogs.h"
#include "core/qt_messages.h"
#include "core/system_services.h"
#include "music/sdl_mixer.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    vexlin::filter_qt_messages();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexlin-pro"));
    QApplication::setDesktopFileName(QStringLiteral("vexlin-pro"));

    // The interface is Russian, so are the standard buttons and the file dialog.
    QTranslator qt_russian;
    if (qt_russian.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_russian);

    vexlin::SdlMixer mixer;
    try {
        mixer.open();
    } catch (const std::exception& error) {
        vexlin::report_failure("start", error.what());
        return 1;
    }

    // The state refers to these locals and the mixer, so they are declared before it and destroyed
    // after it.
    vexlin::QtDialogs dialogs;
    vexlin::SystemClock clock;
    vexlin::PlatformRandom random;
    vexlin::QtTimers timers;
    auto state = vexlin::create_application({dialogs, clock, random, mixer, timers});
    // The window's destruction ends exec(); the state outlives it, its QPointer to the window then
    // null.
    QObject::connect(state->root, &QObject::destroyed, &app, &QCoreApplication::quit);
    state->root->show();
    return QApplication::exec();
}
