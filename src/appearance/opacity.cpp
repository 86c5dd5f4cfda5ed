#include "appearance/opacity.h"

#include "core/app_state.h"
#include "core/guard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace vexlin {

namespace {

/// Laid over the whole translucent window, above every other child, it scales what they painted
/// (colour and alpha alike) to the chosen opacity: the compositor then blends the window as it
/// blends one whose opacity the window system sets.
class OpacityVeil : public QWidget {
public:
    explicit OpacityVeil(QWidget* window) : QWidget(window)
    {
        setObjectName(QStringLiteral("opacity_veil"));
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        window->installEventFilter(this);
        setGeometry(window->rect());
    }

    qreal level() const { return level_; }

    void set_level(qreal level)
    {
        // Kept in steps of 1/255, as the X11 property keeps it.
        level_ = qRound(level * 255) / 255.0;
        setVisible(level_ < 1.0);
        raise();
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        const QColor keep(0, 0, 0, qRound(level_ * 255));
        for (const QRect& part : event->region())
            painter.fillRect(part, keep);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget()) {
            if (event->type() == QEvent::Resize) {
                setGeometry(parentWidget()->rect());
            } else if (event->type() == QEvent::ChildAdded &&
                       static_cast<QChildEvent*>(event)->child() != this) {
                // A new child (the snowfall's overlay) raises itself once it is made: the veil goes
                // back on top after that.
                QTimer::singleShot(0, this, guarded("opacity_veil", [this] { raise(); }));
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    qreal level_ = 1.0;
};

OpacityVeil* veil_of(const QWidget* window)
{
    return window->findChild<OpacityVeil*>(QStringLiteral("opacity_veil"), Qt::FindDirectChildrenOnly);
}

void set_opacity(AppState& state, qreal opacity)
{
    QWidget* window = state.root;
    if (window_system_opacity()) {
        window->setWindowOpacity(opacity);
        return;
    }
    // QWidget::setWindowOpacity would only warn here that the platform cannot do it.
    OpacityVeil* veil = veil_of(window);
    if (!veil) {
        if (opacity >= 1.0)
            return;
        veil = new OpacityVeil(window);
    }
    veil->set_level(opacity);
}

}  // namespace

bool window_system_opacity()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void prepare_opacity(QWidget* window)
{
    if (window_system_opacity())
        return;
    window->setAttribute(Qt::WA_TranslucentBackground);
    // Translucent only to carry the veil's opacity: the window still paints its own background.
    window->setAttribute(Qt::WA_NoSystemBackground, false);
}

qreal window_opacity(const QWidget* window)
{
    if (window_system_opacity())
        return window->windowOpacity();
    const OpacityVeil* veil = veil_of(window);
    return veil ? veil->level() : 1.0;
}

void pro_zr(AppState& state) { set_opacity(state, 0.9); }
void pro_zr1(AppState& state) { set_opacity(state, 0.8); }
void pro_zr2(AppState& state) { set_opacity(state, 0.7); }
void pro_zr3(AppState& state) { set_opacity(state, 0.6); }
void pro_zr4(AppState& state) { set_opacity(state, 0.5); }
void nepro_zr(AppState& state) { set_opacity(state, 1.0); }

MenuTable opacity_menu()
{
    struct Row {
        QString label;
        QString name;
        void (*command)(AppState&);
    };
    const Row rows[] = {
        {QStringLiteral("0.9"), QStringLiteral("pro_zr"), pro_zr},
        {QStringLiteral("0.8"), QStringLiteral("pro_zr1"), pro_zr1},
        {QStringLiteral("0.7"), QStringLiteral("pro_zr2"), pro_zr2},
        {QStringLiteral("0.6"), QStringLiteral("pro_zr3"), pro_zr3},
        {QStringLiteral("0.5"), QStringLiteral("pro_zr4"), pro_zr4},
        {QStringLiteral("Не прозрачно"), QStringLiteral("nepro_zr"), nepro_zr},
    };
    MenuTable table;
    int position = 0;
    for (const Row& row : rows)
        table.push_back({Cascade::opacity, MenuItem::entry(++position, row.label, row.name, row.command)});
    return table;
}

}  // namespace vexlin
