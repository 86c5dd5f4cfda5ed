#include "text/input_hold.h"

#include "text/user_input.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace vexlin::text {

namespace held {

struct Event {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};

}  // namespace held

struct InputHold::Rules {
    QPointer<QWidget> through;
    QPointer<QWidget> keys_to;
    /// Keys for `keys_to`, in the order they came; the receiver is where they were sent.
    std::deque<held::Event> keys;
};

namespace {

bool is_key(QEvent::Type type)
{
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride ||
           type == QEvent::InputMethod;
}

/// Whether `watched` is `window`, one of its widgets or its native window.
bool inside(QObject* watched, const QWidget* window)
{
    if (!window)
        return false;
    if (watched->isWindowType())
        return static_cast<QWindow*>(watched) == window->windowHandle();
    for (QObject* o = watched; o; o = o->parent()) {
        if (o == window)
            return true;
    }
    return false;
}

/// A completer's list or a menu: a window of its own that has no parent.
bool in_popup(QObject* watched)
{
    if (watched->isWindowType())
        return static_cast<QWindow*>(watched)->type() == Qt::Popup;
    if (watched->isWidgetType())
        return static_cast<QWidget*>(watched)->window()->windowType() == Qt::Popup;
    return false;
}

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

    void start(InputHold::Rules* rules)
    {
        ++holds_;
        rules_.push_back(rules);
        if (!installed_) {
            QCoreApplication::instance()->installEventFilter(this);
            installed_ = true;
        }
    }

    void end(InputHold::Rules* rules)
    {
        Q_ASSERT(holds_ > 0);
        --holds_;
        rules_.erase(std::find(rules_.begin(), rules_.end(), rules));
        // Typed after what closed the dialog: meant for the window behind it.
        for (held::Event& key : rules->keys)
            queue_.push_back(std::move(key));
        rules->keys.clear();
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

    /// Keys for a dialog that has just become active wait no longer.
    void post_handover()
    {
        if (handover_posted_)
            return;
        handover_posted_ = true;
        QMetaObject::invokeMethod(
            this, [this] { hand_over(); }, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (event == handing_over_)
            return false;
        if (holds_ > 0) {
            if (InputHold::Rules* front = front_rules())
                return in_front_of(*front, watched, event);
        }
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
    using QObject::QObject;

    /// The innermost hold that sends keys to a dialog still on screen.
    InputHold::Rules* front_rules() const
    {
        for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
            if ((*it)->keys_to && (*it)->keys_to->isVisible())
                return *it;
        }
        return nullptr;
    }

    /// What a modal dialog would do with the event, save that keys sent elsewhere reach it.
    bool in_front_of(InputHold::Rules& front, QObject* watched, QEvent* event)
    {
        const QEvent::Type type = event->type();
        const bool moving_with_buttons =
            type == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
        if (type != QEvent::WindowActivate && type != QEvent::Close && !is_user_input(type) && !moving_with_buttons)
            return false;
        QWidget* dialog = front.keys_to;
        const bool ours = inside(watched, dialog);
        if (type == QEvent::WindowActivate) {
            if (ours)
                post_handover();
            else if (watched->isWidgetType() && !in_modal_window(watched) && !in_popup(watched))
                dialog->activateWindow();
            return false;
        }
        if (type == QEvent::Close) {
            // The window manager's close button or key; the program's own closing goes on.
            if (!event->spontaneous() || ours || in_modal_window(watched))
                return false;
            event->ignore();
            return true;
        }
        if (in_modal_window(watched) || in_popup(watched))
            return false;
        if (is_key(type)) {
            if (ours && front.keys.empty())
                return false;
            if (type == QEvent::ShortcutOverride) {
                // Claimed, so no shortcut of the window behind runs; the key press follows.
                if (ours)
                    return false;
                event->accept();
                return true;
            }
            front.keys.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
            event->accept();
            if (dialog->isActiveWindow())
                post_handover();
            return true;
        }
        if (ours)
            return false;
        if (type == QEvent::MouseButtonPress) {
            dialog->raise();
            dialog->activateWindow();
        }
        if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)
            static_cast<QDropEvent*>(event)->ignore();
        return true;
    }

    void hand_over()
    {
        handover_posted_ = false;
        if (handing_over_)
            return;  // a key being handed over runs an event loop of its own: the outer call goes on
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            InputHold::Rules* rules = rules_[i];
            while (rules->keys_to && rules->keys_to->isVisible() && rules->keys_to->isActiveWindow() &&
                   !rules->keys.empty()) {
                held::Event next = std::move(rules->keys.front());
                rules->keys.pop_front();
                QWidget* target = rules->keys_to->focusWidget() ? rules->keys_to->focusWidget() : rules->keys_to.data();
                const QPointer<QObject> alive = this;
                {
                    const QScopedValueRollback<QEvent*> handing(handing_over_, next.event.get());
                    QCoreApplication::sendEvent(target, next.event.get());
                }
                // The key may have closed the dialog and ended its hold with it.
                if (!alive || std::find(rules_.begin(), rules_.end(), rules) == rules_.end())
                    return;
            }
        }
    }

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
        return std::any_of(rules_.begin(), rules_.end(),
                           [watched](const InputHold::Rules* rules) { return inside(watched, rules->through); });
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
                held::Event next = std::move(queue_.front());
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
    bool handover_posted_ = false;
    QEvent* handing_over_ = nullptr;
    std::vector<InputHold::Rules*> rules_;
    std::deque<held::Event> queue_;
};

}  // namespace

InputHold::InputHold() : rules_(std::make_unique<Rules>())
{
    Holder::instance().start(rules_.get());
}

InputHold::~InputHold()
{
    Holder::instance().end(rules_.get());
}

void InputHold::let_through(QWidget* window)
{
    rules_->through = window;
}

void InputHold::send_keys_to(QWidget* window)
{
    rules_->keys_to = window;
    if (window && window->isActiveWindow())
        Holder::instance().post_handover();
}

bool input_held()
{
    return Holder::instance().held();
}

}  // namespace vexlin::text
