#include "festive/snowfall.h"

#include "core/app_state.h"
#include "core/guard.h"
#include "festive/snow_canvas.h"

#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace vexlin {

SnowState& snow_state(AppState& state)
{
    return state.part_state<SnowState>();
}

namespace {

constexpr int frame_interval_ms = 50;

QRectF flake_box(const Snowflake& flake)
{
    return QRectF(flake.x, flake.y, flake.size, flake.size);
}

/// The one line the program itself prints, on standard output.
void print_frame_error(const char* reason)
{
    const QByteArray line = (QStringLiteral("Ошибка в анимации снега: ") + QString::fromUtf8(reason)).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void move_flakes(AppState& state, SnowCanvas& canvas)
{
    const int width = canvas.width();
    const int height = canvas.height();
    Random& random = state.random();
    for (Snowflake& flake : snow_state(state).snowflakes) {
        flake.y += flake.speed;
        flake.x += flake.drift;
        if (flake.y > height) {
            flake.y = random.uniform_int(-100, -20);
            flake.x = random.uniform_int(0, width);
        }
        if (flake.x < -50)
            flake.x = width + 20;
        else if (flake.x > width + 50)
            flake.x = -20;
        canvas.move_oval(flake.id, flake_box(flake));
    }
    canvas.show_moves();
}

}  // namespace

int snowflake_count(int width)
{
    return std::min(40, width / 20);
}

const std::array<QString, 4>& snowflake_colors()
{
    static const std::array<QString, 4> colors = {
        QStringLiteral("#FFFFFF"), QStringLiteral("#F0F8FF"), QStringLiteral("#E6F7FF"), QStringLiteral("#F5F5F5")};
    return colors;
}

void toggle_snow(AppState& state)
{
    if (snow_state(state).snow_animation_active)
        stop_snow_animation(state);
    else
        snow_animation(state);
}

void snow_animation(AppState& state)
{
    SnowState& snow = snow_state(state);
    if (snow.snow_animation_active) {
        stop_snow_animation(state);
        return;
    }
    snow.snow_animation_active = true;

    // The overlay covers the window's inner area below the menu bar: the text frame with the text
    // area and the scroll bar. The menu bar stays usable.
    auto* canvas = new SnowCanvas(state.root, state.f_text);
    QPointer<TextArea> text = state.text_fild;
    canvas->on_pointer = [text] {
        if (text)
            text->setFocus(Qt::OtherFocusReason);
    };
    canvas->show();
    snow.snow_canvas = canvas;

    snow.snowflakes.clear();
    const int width = canvas->width();
    const int count = snowflake_count(width);
    Random& random = state.random();
    for (int i = 0; i < count; ++i) {
        Snowflake flake;
        flake.x = random.uniform_int(0, width);
        flake.y = random.uniform_int(-100, -10);
        flake.size = random.uniform_int(2, 5);
        flake.speed = random.uniform_real(0.5, 1.5);
        flake.drift = random.uniform_real(-0.3, 0.3);
        flake.color = QColor(choose(random, snowflake_colors()));
        flake.id = canvas->create_oval(flake_box(flake), flake.color, QStringLiteral("snowflake"));
        snow.snowflakes.push_back(flake);
    }
    animate_snow(state);
}

void animate_snow(AppState& state)
{
    SnowState& snow = snow_state(state);
    if (!snow.snow_animation_active || !snow.snow_canvas)
        return;
    SnowCanvas* canvas = snow.snow_canvas;
    try {
        move_flakes(state, *canvas);
    } catch (const std::exception& error) {
        print_frame_error(error.what());
        stop_snow_animation(state);
        return;
    } catch (...) {
        print_frame_error("unknown error");
        stop_snow_animation(state);
        return;
    }
    // Tied to this overlay: once it is destroyed, a pending frame never runs; once it is stopped
    // (and only waits for its deletion), a pending frame does not move a later overlay's flakes.
    state.timers().single_shot(frame_interval_ms, canvas,
                               guarded("animate_snow", [&state, overlay = QPointer<SnowCanvas>(canvas)] {
                                   if (snow_state(state).snow_canvas == overlay)
                                       animate_snow(state);
                               }));
}

void stop_snow_animation(AppState& state)
{
    SnowState& snow = snow_state(state);
    snow.snow_animation_active = false;
    if (SnowCanvas* canvas = snow.snow_canvas) {
        // Hidden at once, so no flake stays on screen behind the box below; deleted later, as this
        // may run inside the overlay's own frame.
        canvas->hide();
        canvas->deleteLater();
    }
    snow.snow_canvas = nullptr;
    snow.snowflakes.clear();
    state.dialogs().information(QStringLiteral("❄️ Снегопад"), QStringLiteral("Снегопад остановлен!"));
}

bool confirm_exit_while_snowing(AppState& state)
{
    const QString question = QStringLiteral("Сейчас идет снегопад!") + QLatin1Char('\n') + QLatin1Char('\n') +
                             QStringLiteral("Вы действительно хотите выйти?") + QLatin1Char('\n') +
                             QStringLiteral("Снегопад будет автоматически остановлен.");
    if (!state.dialogs().ask_yes_no(QStringLiteral("❄️ Выход"), question))
        return false;
    stop_snow_animation(state);
    return true;
}

}  // namespace vexlin
