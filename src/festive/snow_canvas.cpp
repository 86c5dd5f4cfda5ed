#include "festive/snow_canvas.h"

#include <QMouseEvent>
#include <QPainter>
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
    const QRect before = oval.pixels;
    const QRect after = pixel_rect(box);
    if (after == before)
        return;
    oval.pixels = after;
    // A step of a pixel or so: one small rectangle covers both places.
    if (before.intersects(after)) {
        update(before.united(after));
    } else {
        update(before);
        update(after);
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

void SnowCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRegion& exposed = event->region();
    for (const Oval& oval : ovals_) {
        if (exposed.intersects(oval.pixels))
            painter.drawPixmap(oval.pixels.topLeft(), sprite(oval.pixels.size(), oval.color));
    }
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
