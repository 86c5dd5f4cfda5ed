#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vexlin {

class X11Pixels;

/// A transparent drawing surface laid over an area of its parent: only its discs show, the widgets
/// below stay visible through it. Discs are created once and then only moved.
///
/// Moving discs repaints just the pixels they left and the pixels they now cover, and only when
/// those change (a disc is drawn on whole pixels, from a picture made once per size and colour).
/// Repainting a transparent widget normally makes Qt repaint everything below it there, which for
/// a text area means shaping its lines again, frame after frame. So the surface keeps a copy of
/// what lies below, taken whenever Qt paints the widgets below it, and puts a frame's moves on
/// screen from that copy alone, drawn straight into the window's backing store.
///
/// That holds on X11 only. Qt's Wayland backing store clears to transparent whatever a paint
/// announces and hands whole buffers to the compositor in turn: frames drawn there past Qt's own
/// repaint left cleared and stale pixels on screen. There, and on any platform but X11, the moves
/// are left to Qt's own painting of the transparent surface.
class SnowCanvas : public QWidget {
    Q_OBJECT
public:
    /// Covers `area` (a descendant of `parent`) and keeps covering it when the parent or the area
    /// is resized or moved.
    SnowCanvas(QWidget* parent, QWidget* area);
    ~SnowCanvas() override;

    /// Adds a filled disc in `box` and returns its handle.
    int create_oval(const QRectF& box, const QColor& color, const QString& tag);
    /// Moves the disc to `box`; the move reaches the screen with the next `show_moves`.
    void move_oval(int id, const QRectF& box);
    /// Puts the moves made since the last call on screen now.
    void show_moves();

    QRectF oval_box(int id) const;
    QColor oval_color(int id) const;
    QString oval_tag(int id) const;
    /// Discs on the surface now.
    int oval_count() const { return static_cast<int>(ovals_.size()); }
    /// Discs ever created on this surface (a frame must not add any).
    int ovals_created() const { return created_; }
    /// Whether frames go on screen from the copy of what lies below (X11), not through Qt's painting.
    bool composes_frames() const { return composes_frames_; }
    /// Times `show_moves` put moves on screen from the copy of what lies below.
    int frames_painted() const { return frames_painted_; }
    /// Of those, the frames sent to the X server by the surface itself.
    int frames_sent_to_x11() const { return frames_sent_to_x11_; }
    /// Whether the build can send frames to the X server itself (libxcb); without it they go
    /// through Qt's backing store on X11 too.
    static constexpr bool can_send_to_x11 = VEXLIN_X11 != 0;

    /// Called on a press of the first button, a drag with it held, or a wheel turn over the surface.
    std::function<void()> on_pointer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Oval {
        QRectF box;
        QRect pixels;  // where it is drawn: the box snapped to whole pixels
        QColor color;
        QString tag;
    };
    /// Whether `below_` holds what lies under every one of `parts`.
    bool known_below(const std::vector<QRect>& parts) const;
    /// Draws `parts` (which may overlap) from `below_` and the discs into the window's backing
    /// store and shows them; false when that cannot be done here.
    bool paint_moves(const std::vector<QRect>& parts);
    void follow_area();
    void pointer_used(QEvent* event);
    /// Draws `part` of the surface (device pixels) from `below_` and the discs into `screen`, where
    /// the surface lies at `shift`.
    void compose(QImage& screen, QPoint shift, const QRect& part);
    /// Sends `parts` (device pixels) of the window's backing store `screen` to the X server past
    /// Qt; false, with nothing sent, where that cannot be done.
    bool send_to_x11(const QImage& screen, const std::vector<QRect>& parts);
    const QImage& sprite(QSize size, const QColor& color);
    static QRect pixel_rect(const QRectF& box);
    /// The window's backing store image while it is what `painter` paints on, else nullptr.
    const QImage* screen_image(QPainter& painter) const;
    QRect image_rect(const QRect& rect) const;

    QPointer<QWidget> area_;
    bool composes_frames_ = false;
    std::vector<Oval> ovals_;  // a handle is its index + 1
    int created_ = 0;
    QHash<quint64, QImage> sprites_;   // by size and colour
    std::vector<QRect> moved_;         // where moves not on screen yet were and are
    QImage below_;                     // what the widgets below last painted under the surface
    QRegion below_known_;              // where `below_` is up to date
    int frames_painted_ = 0;
    int frames_sent_to_x11_ = 0;
#if VEXLIN_X11
    std::unique_ptr<X11Pixels> x11_;  // made at the first frame, when the window has its X window
#endif
};

}  // namespace vexlin
