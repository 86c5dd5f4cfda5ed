#include "text/input_hold.h"

#include "text/user_input.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace vexlin::text {

namespace {

/// The one application event filter behind every InputHold, and the queue they share.
class Holder : public QObject {
public:
    static Holder& instance()
    {
        // Owned by the application, so it goes when the application does.
        static QPointer<Holder> holder;
        if (!holder)
            holder = new Holder(QCoreApplication::instance());
        return *holder;
    }

    void start(const QPointer<QWidget>* through)
    {
        ++holds_;
        through_.push_back(through);
        if (!installed_) {
            QCoreApplication::instance()->installEventFilter(this);
            installed_ = true;
        }
    }

    void end(const QPointer<QWidget>* through)
    {
        Q_ASSERT(holds_ > 0);
        --holds_;
        through_.erase(std::find(through_.begin(), through_.end(), through));
        if (holds_ > 0)
            return;
        if (queue_.empty()) {
            if (!delivering_)
                uninstall();
            return;
        }
        if (!delivery_posted_) {
            delivery_posted_ = true;
            QMetaObject::invokeMethod(
                this, [this] { deliver(); }, Qt::QueuedConnection);
        }
    }

    bool held() const { return holds_ > 0 || !queue_.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool moving_with_buttons =
            type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
        if (!is_user_input(type) && !moving_with_buttons)
            return false;
        if (holds_ == 0 && (delivering_ || queue_.empty()))
            return false;  // what is being delivered, and what comes after it while it is
        if (holds_ > 0 && (let_through(watched) || in_modal_window(watched)))
            return false;
        if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
            static_cast<QDropEvent*>(event)->ignore();
            return true;
        }
        queue_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
        event->accept();
        return true;
    }

private:
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    using QObject::QObject;

    /// A modal box that comes up meanwhile (a timer's notice, say) runs an event loop of its own
    /// that only its answer ends: held, the step that holds could never end either.
    static bool in_modal_window(QObject* watched)
    {
        if (watched->isWindowType())
            return static_cast<QWindow*>(watched)->modality() != Qt::NonModal;
        if (watched->isWidgetType())
            return static_cast<QWidget*>(watched)->window()->isModal();
        return false;
    }

    bool let_through(QObject* watched) const
    {
        for (const QPointer<QWidget>* through : through_) {
            QWidget* window = through->data();
            if (!window)
                continue;
            if (watched->isWindowType()) {
                if (static_cast<QWindow*>(watched) == window->windowHandle())
                    return true;
                continue;
            }
            for (QObject* o = watched; o; o = o->parent()) {
                if (o == window)
                    return true;
            }
        }
        return false;
    }

    void deliver()
    {
        delivery_posted_ = false;
        // A delivered event may run an event loop of its own (a modal dialog) and this call with
        // it: the outer call goes on once that returns, in order.
        if (delivering_)
            return;
        {
            const QScopedValueRollback<bool> delivering(delivering_, true);
            // A delivered event that starts a hold stops the delivery here; the rest waits for it.
            while (holds_ == 0 && !queue_.empty()) {
                Held next = std::move(queue_.front());
                queue_.pop_front();
                if (next.receiver)
                    QCoreApplication::sendEvent(next.receiver, next.event.get());
            }
        }
        if (holds_ == 0 && queue_.empty())
            uninstall();
    }

    void uninstall()
    {
        if (installed_) {
            QCoreApplication::instance()->removeEventFilter(this);
            installed_ = false;
        }
    }

    int holds_ = 0;
    bool installed_ = false;
    bool delivering_ = false;
    bool delivery_posted_ = false;
    std::vector<const QPointer<QWidget>*> through_;
    std::deque<Held> queue_;
};

}  // namespace

InputHold::InputHold()
{
    Holder::instance().start(&through_);
}

InputHold::~InputHold()
{
    Holder::instance().end(&through_);
}

void InputHold::let_through(QWidget* window)
{
    through_ = window;
}

bool input_held()
{
    return Holder::instance().held();
}

}  // namespace vexlin::text
