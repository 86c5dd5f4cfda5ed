/*
 * Copies changed rectangles of a 32-bit window image straight into X11 put-image requests. The
 * constructor asks the server a few blocking questions once and creates a graphics context only if
 * every answer fits; that context's id being nonzero is what marks the object as usable. Each
 * later put rechecks that the window and connection are still the ones examined, then packs,
 * queues and flushes the pieces. A false result leaves the pixels to the caller's other way of
 * painting.
 */
#include "festive/x11_pixels.h"

#include <QGuiApplication>
#include <QSysInfo>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexlin {

namespace {

// xcb hands out replies as malloc'd blocks owned by the caller, so they must go back through free,
// not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Null when there is no application object, the platform is not X11, or the connection has failed.
// The application check matters because the destructor may also ask after the application is gone.
xcb_connection_t* x11_connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && !xcb_connection_has_error(connection) ? connection : nullptr;
}

bool has_shared_memory(xcb_connection_t* connection)
{
    static const char name[] = "MIT-SHM";
    // The name goes out with its length, 7, without the terminating zero. The call waits for the
    // server's answer, and a failed request gives a null reply, which counts as no extension.
    const ReplyPtr<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr));
    return reply && reply->present;
}

/// Whether pixels of `depth` travel as 32-bit words, and those of `visual` are 0x00RRGGBB.
bool takes_rgb32(xcb_connection_t* connection, std::uint8_t depth, xcb_visualid_t visual)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both sides must be little-endian, since rows are later copied byte for byte with no
    // swapping.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return false;
    // Stays false if the server lists no format for this depth. Depth alone does not settle it:
    // 24-bit pixels may be packed in 24 or 32 bits.
    bool words = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            words = it.data->bits_per_pixel == 32;
    }
    if (!words)
        return false;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            // The masks belong to the visual, not to the depth, so the window's own visual has to
            // be found; one that no screen lists is refused.
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t& type = *visuals.data;
                if (type.visual_id == visual)
                    return type.red_mask == 0xff0000 && type.green_mask == 0xff00 && type.blue_mask == 0xff;
            }
        }
    }
    return false;
}

}  // namespace

X11Pixels::X11Pixels(QWidget* widget)
{
    xcb_connection_t* connection = x11_connection();
    // Without shared memory Qt sends the pixels through the socket itself.
    if (!connection || qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM") || !has_shared_memory(connection))
        return;
    const auto window = static_cast<xcb_window_t>(widget->window()->winId());
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    // Depth 24 only: a window with an alpha channel is composited, and its pixels are Qt's to send.
    if (!geometry || !attributes || geometry->depth != 24 || !takes_rgb32(connection, geometry->depth, attributes->visual))
        return;
    // Everything below runs only once all checks have passed, so a refused window keeps a zero
    // gc_. The top-level widget is held weakly and reads as null once it is destroyed.
    top_ = widget->window();
    connection_ = connection;
    window_ = window;
    depth_ = geometry->depth;
    // The limit is given in units of four bytes: 65535 units make 262140 bytes.
    max_request_bytes_ = xcb_get_maximum_request_length(connection) * 4;
    gc_ = xcb_generate_id(connection);
    xcb_create_gc(connection, gc_, window_, 0, nullptr);
}

X11Pixels::~X11Pixels()
{
    // The id has meaning only on the connection that made it. With the application gone or another
    // connection in use, nothing is freed here.
    if (gc_ != 0 && x11_connection() == connection_)
        xcb_free_gc(static_cast<xcb_connection_t*>(connection_), gc_);
}

bool X11Pixels::put(const QImage& image, const std::vector<QRect>& rects)
{
    const QImage::Format format = image.format();
    // The window may have been made anew since (its X window is then another one).
    if (!usable() || !top_ || static_cast<std::uint32_t>(top_->winId()) != window_ || x11_connection() != connection_ ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return false;
    // All pieces are clipped and measured before the first is sent, so one oversized piece refuses
    // the whole call instead of leaving the window half updated. With a limit of 262140 bytes, a
    // 256 by 255 piece needs 261144 and passes, while 256 by 256 needs 262168 and fails.
    std::vector<QRect> pieces;
    pieces.reserve(rects.size());
    for (const QRect& rect : rects) {
        const QRect piece = rect & image.rect();
        if (piece.isEmpty())
            continue;
        // A request header of 24 bytes, then the rows of the piece.
        if (24 + std::uint64_t(piece.width()) * 4 * std::uint64_t(piece.height()) > max_request_bytes_)
            return false;
        pieces.push_back(piece);
    }
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    for (const QRect& piece : pieces) {
        // Image rows lie a full scan line apart, but the request wants the piece's rows back to
        // back. A 10 by 3 piece becomes three rows of 40 bytes, 120 in all; at four bytes per
        // pixel no row needs padding.
        const std::size_t row_bytes = std::size_t(piece.width()) * 4;
        buffer_.resize(row_bytes * std::size_t(piece.height()));
        for (int row = 0; row < piece.height(); ++row) {
            std::memcpy(buffer_.data() + row_bytes * std::size_t(row),
                        image.constScanLine(piece.y() + row) + std::size_t(piece.x()) * 4, row_bytes);
        }
        // The request is copied out (or written) before the call returns, so the buffer is free
        // for the next piece.
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, std::uint16_t(piece.width()),
                      std::uint16_t(piece.height()), std::int16_t(piece.x()), std::int16_t(piece.y()), 0, depth_,
                      std::uint32_t(buffer_.size()), buffer_.data());
    }
    // xcb queues requests on the client side, so without the flush the pieces could wait there
    // until something else is sent. No reply is awaited.
    xcb_flush(connection);
    return true;
}

}  // namespace vexlin
