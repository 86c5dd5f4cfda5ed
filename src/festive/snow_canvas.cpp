#include "festive/snow_canvas.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QWheelEvent>

#include <stdexcept>

namespace vexlin {

SnowCanvas::SnowCanvas(QWidget* parent, QWidget* area) : QWidget(parent), area_(area)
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
    if (moved_.isEmpty())
        QMetaObject::invokeMethod(this, &SnowCanvas::show_moves, Qt::QueuedConnection);
    // A step of a pixel or so: one small rectangle covers both places.
    if (oval.pixels.adjusted(-1, -1, 1, 1).intersects(after)) {
        moved_ += oval.pixels.united(after);
    } else {
        moved_ += oval.pixels;
        moved_ += after;
    }
    oval.pixels = after;
}

void SnowCanvas::show_moves()
{
    const QRegion dirty = moved_ & rect();
    moved_ = QRegion();
    if (dirty.isEmpty() || !isVisible())
        return;
    // Whatever else waits to be painted goes first, the ordinary way, so that the copy of what
    // lies below is current and no change below is left out while the surface counts as opaque.
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    if (!(dirty - below_known_).isEmpty()) {
        update(dirty);
        return;
    }
    // Opaque for this one repaint: Qt paints only the surface, which restores the pixels below
    // from its copy and draws the discs over them.
    painting_moves_ = true;
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    repaint(dirty);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    painting_moves_ = false;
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

const QPixmap& SnowCanvas::sprite(QSize size, const QColor& color)
{
    const quint64 key = (quint64(size.width()) << 48) | (quint64(size.height()) << 32) | color.rgba();
    auto found = sprites_.find(key);
    if (found != sprites_.end())
        return *found;
    QPixmap picture(size * devicePixelRatio());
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
    const QRectF scaled(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio);
    return scaled.toAlignedRect();
}

void SnowCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRegion region = event->region() & rect();
    const QImage* screen = screen_image(painter);
    if (painting_moves_ && screen) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& part : region)
            painter.drawImage(part, below_, image_rect(part));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (screen && !below_.isNull()) {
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
            painter.drawPixmap(oval.pixels.topLeft(), sprite(oval.pixels.size(), oval.color));
    }
}

void SnowCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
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
