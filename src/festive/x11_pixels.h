#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <vector>

class QWidget;

namespace vexlin {

/// Puts small pieces of a window's backing store on the X11 window through the connection's
/// socket, the way an X client without shared memory does.
///
/// Qt's X11 backing store hands the server its pixels through shared memory, and before painting
/// over pixels it handed over and was not yet told the server has read, it waits for a reply from
/// the server. An animation repaints what it showed a frame before, so every frame waited, with
/// two more thread wake-ups, a large share of the snowfall's cost. A frame's few small pieces cost
/// less sent along with the request.
class X11Pixels {
public:
    /// For the top-level window of `widget`; `usable()` is false unless the program runs on X11
    /// with shared memory, and the window's pixels are 32-bit words in the order the server takes.
    explicit X11Pixels(QWidget* widget);
    ~X11Pixels();
    X11Pixels(const X11Pixels&) = delete;
    X11Pixels& operator=(const X11Pixels&) = delete;

    bool usable() const { return gc_ != 0; }

    /// Sends `rects` (device pixels of `image`, the window's backing store) to the window and
    /// flushes the connection. False, with nothing sent, when it cannot be done that way.
    bool put(const QImage& image, const std::vector<QRect>& rects);

private:
    QPointer<QWidget> top_;
    void* connection_ = nullptr;  // xcb_connection_t, kept opaque to the includers
    std::uint32_t window_ = 0;
    std::uint32_t gc_ = 0;
    std::uint8_t depth_ = 0;
    std::uint32_t max_request_bytes_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vexlin
