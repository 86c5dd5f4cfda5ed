#include "festive/snow_canvas.h"

#if VEXLIN_X11
#include "festive/x11_pixels.h"
#endif

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vexlin {

SnowCanvas::SnowCanvas(QWidget* parent, QWidget* area)
    : QWidget(parent), area_(area), composes_frames_(QGuiApplication::platformName() == QLatin1String("xcb"))
{
    setObjectName(QStringLiteral("snow_canvas"));
    // Nothing of its own is painted behind the discs, so the text below shows through.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    parent->installEventFilter(this);
    if (area_ && area_ != parent)
        area_->installEventFilter(this);
    follow_area();
    raise();
}

SnowCanvas::~SnowCanvas() = default;

int SnowCanvas::create_oval(const QRectF& box, const QColor& color, const QString& tag)
{
    ovals_.push_back({box, pixel_rect(box), color, tag});
    ++created_;
    update(ovals_.back().pixels);
    return static_cast<int>(ovals_.size());
}

void SnowCanvas::move_oval(int id, const QRectF& box)
{
    if (id < 1 || id > oval_count())
        throw std::out_of_range("no disc " + std::to_string(id) + " on the snow canvas");
    Oval& oval = ovals_[static_cast<std::size_t>(id - 1)];
    oval.box = box;
    const QRect after = pixel_rect(box);
    if (after == oval.pixels)
        return;
    // A step of a pixel or so: one small rectangle covers both places.
    if (oval.pixels.adjusted(-1, -1, 1, 1).intersects(after)) {
        moved_.push_back(oval.pixels.united(after));
    } else {
        moved_.push_back(oval.pixels);
        moved_.push_back(after);
    }
    oval.pixels = after;
}

namespace {

/// `x`, a premultiplied pixel, scaled by `a` / 255 with the rounding QPainter uses.
quint32 scaled(quint32 x, quint32 a)
{
    quint32 t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

/// `source` drawn over `target`, premultiplied pixels both: what QPainter's default composition
/// draws, to the bit, so a frame shows what a full repaint would.
void blend_row(quint32* target, const quint32* source, int count)
{
    for (int i = 0; i < count; ++i) {
        const quint32 s = source[i];
        const quint32 alpha = s >> 24;
        if (alpha == 255)
            target[i] = s;
        else if (alpha != 0)
            target[i] = s + scaled(target[i], 255 - alpha);
    }
}

/// Whether a frame can put pixels into `image` itself: 32-bit pixels whose alpha, if any, is
/// premultiplied, as the backing stores of Qt's X11 and Wayland windows have.
bool composable(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
}

/// The union of `rects`, merged in halves: adding rectangles one by one to a region costs time in
/// proportion to the square of their number.
QRegion united(const QRect* rects, std::size_t count)
{
    if (count == 0)
        return QRegion();
    if (count == 1)
        return QRegion(*rects);
    const std::size_t half = count / 2;
    return united(rects, half) | united(rects + half, count - half);
}

}  // namespace

void SnowCanvas::show_moves()
{
    std::vector<QRect> parts;
    parts.reserve(moved_.size());
    for (const QRect& moved : moved_) {
        const QRect part = moved & rect();
        if (!part.isEmpty())
            parts.push_back(part);
    }
    moved_.clear();
    if (parts.empty() || !isVisible())
        return;
    // A change below that waits to be painted may show under a disc from the older copy until
    // it is painted, moments later, the ordinary way: that paint refreshes the copy too.
    if (!composes_frames_ || !known_below(parts) || !paint_moves(parts))
        update(united(parts.data(), parts.size()));
}

bool SnowCanvas::known_below(const std::vector<QRect>& parts) const
{
    if (below_known_.rectCount() == 1) {
        const QRect known = below_known_.boundingRect();
        return std::all_of(parts.begin(), parts.end(), [&](const QRect& part) { return known.contains(part); });
    }
    return (united(parts.data(), parts.size()) - below_known_).isEmpty();
}

bool SnowCanvas::paint_moves(const std::vector<QRect>& parts)
{
    // Nothing in the window lies above the surface, and under it is what `below_` holds: the moves
    // go straight into the window's backing store, without asking every widget below whether it
    // has something to paint there.
    QWidget* top = window();
    QBackingStore* store = backingStore();
    if (!store || !top->windowHandle() || !top->isVisible() || top->isMinimized())
        return false;
    const QPoint offset = mapTo(top, QPoint(0, 0));
    // The store is told one rectangle around the parts, which costs little to make: only a window
    // with an alpha channel clears what it is told, and that one gets the parts exactly.
    QRect around;
    for (const QRect& part : parts)
        around |= part;
    const QRegion on_window = top->windowHandle()->format().hasAlpha()
                                  ? united(parts.data(), parts.size()).translated(offset)
                                  : QRegion(around.translated(offset));
    store->beginPaint(on_window);
    QPaintDevice* device = store->paintDevice();
    QImage* screen = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    if (!screen || !composable(*screen) || !composable(below_)) {
        store->endPaint();
        return false;
    }
    // From here on in device pixels of the window.
    const QPoint shift = image_rect(QRect(offset, QSize(1, 1))).topLeft();
    std::vector<QRect> on_screen;
    on_screen.reserve(parts.size());
    // Parts may overlap: each is painted whole, the pixels below and then the discs in it.
    for (const QRect& part : parts) {
        const QRect pixels = image_rect(part);
        compose(*screen, shift, pixels);
        on_screen.push_back(pixels.translated(shift));
    }
    store->endPaint();
    if (send_to_x11(*screen, on_screen))
        ++frames_sent_to_x11_;
    else
        store->flush(on_window, top->windowHandle());
    ++frames_painted_;
    return true;
}

bool SnowCanvas::send_to_x11(const QImage& screen, const std::vector<QRect>& parts)
{
#if VEXLIN_X11
    if (!x11_)
        x11_ = std::make_unique<X11Pixels>(this);
    return x11_->usable() && x11_->put(screen, parts);
#else
    (void)screen;
    (void)parts;
    return false;
#endif
}

void SnowCanvas::compose(QImage& screen, QPoint shift, const QRect& part)
{
    // All in device pixels: `part` of the surface, which lies at `shift` in the window.
    const QRect from = part & below_.rect() & screen.rect().translated(-shift);
    if (from.isEmpty())
        return;
    uchar* const target = screen.bits();  // once: each call checks whether the image is shared
    const qsizetype stride = screen.bytesPerLine();
    const auto target_row = [&](int y) {
        return reinterpret_cast<quint32*>(target + (y + shift.y()) * stride) + shift.x();
    };
    for (int y = from.top(); y <= from.bottom(); ++y) {
        std::memcpy(target_row(y) + from.left(), reinterpret_cast<const quint32*>(below_.constScanLine(y)) + from.left(),
                    qsizetype(from.width()) * 4);
    }
    for (const Oval& oval : ovals_) {
        const QRect at = image_rect(oval.pixels);
        if (!at.intersects(from))
            continue;
        // Only the piece of a disc inside `part`: the rest of it is drawn already, and drawing its
        // soft edge twice would brighten it.
        const QImage& disc = sprite(oval.pixels.size(), oval.color);
        const QRect piece = QRect(at.topLeft(), disc.size()) & from;
        for (int y = piece.top(); y <= piece.bottom(); ++y) {
            blend_row(target_row(y) + piece.left(),
                      reinterpret_cast<const quint32*>(disc.constScanLine(y - at.top())) + piece.left() - at.left(),
                      piece.width());
        }
    }
}

QRectF SnowCanvas::oval_box(int id) const
{
    return ovals_.at(static_cast<std::size_t>(id - 1)).box;
}

QColor SnowCanvas::oval_color(int id) const
{
    return ovals_.at(static_cast<std::size_t>(id - 1)).color;
}

QString SnowCanvas::oval_tag(int id) const
{
    return ovals_.at(static_cast<std::size_t>(id - 1)).tag;
}

QRect SnowCanvas::pixel_rect(const QRectF& box)
{
    return QRect(qRound(box.x()), qRound(box.y()), qRound(box.width()), qRound(box.height()));
}

const QImage& SnowCanvas::sprite(QSize size, const QColor& color)
{
    const quint64 key = (quint64(size.width()) << 48) | (quint64(size.height()) << 32) | color.rgba();
    auto found = sprites_.find(key);
    if (found != sprites_.end())
        return *found;
    QImage picture(size * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return *sprites_.insert(key, picture);
}

const QImage* SnowCanvas::screen_image(QPainter& painter) const
{
    QBackingStore* store = backingStore();
    if (!store || !painter.paintEngine())
        return nullptr;
    QPaintDevice* target = painter.paintEngine()->paintDevice();
    if (target != store->paintDevice() || target->devType() != QInternal::Image)
        return nullptr;  // e.g. grab() into a pixmap
    return static_cast<const QImage*>(target);
}

QRect SnowCanvas::image_rect(const QRect& rect) const
{
    const qreal ratio = devicePixelRatioF();
    if (ratio == 1.0)
        return rect;
    const QRectF scaled(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio);
    return scaled.toAlignedRect();
}

void SnowCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRegion region = event->region() & rect();
    const QImage* screen = screen_image(painter);
    if (composes_frames_ && screen && !below_.isNull()) {
        // The widgets below have just painted this region: keep a copy of it.
        const QPoint offset = mapTo(window(), QPoint(0, 0));
        QPainter copy(&below_);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& part : region)
            copy.drawImage(image_rect(part).topLeft(), *screen, image_rect(part.translated(offset)));
        below_known_ += region;
    }
    for (const Oval& oval : ovals_) {
        if (region.intersects(oval.pixels))
            painter.drawImage(oval.pixels.topLeft(), sprite(oval.pixels.size(), oval.color));
    }
}

void SnowCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!composes_frames_)
        return;
    below_ = QImage(image_rect(rect()).size(), QImage::Format_ARGB32_Premultiplied);
    below_known_ = QRegion();
}

void SnowCanvas::pointer_used(QEvent* event)
{
    event->accept();
    if (on_pointer)
        on_pointer();
}

void SnowCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pointer_used(event);
    else
        QWidget::mousePressEvent(event);
}

void SnowCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
}

void SnowCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        pointer_used(event);
    else
        QWidget::mouseMoveEvent(event);
}

void SnowCanvas::wheelEvent(QWheelEvent* event)
{
    pointer_used(event);
}

bool SnowCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
        event->type() == QEvent::LayoutRequest)
        follow_area();
    return QWidget::eventFilter(watched, event);
}

void SnowCanvas::follow_area()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    if (!area_ || area_ == parent) {
        setGeometry(parent->rect());
        return;
    }
    setGeometry(QRect(area_->mapTo(parent, QPoint(0, 0)), area_->size()));
}

}  // namespace vexlin
