#pragma once

#include <memory>

class QWidget;

namespace vexlin::text {

/// Holds the user's input (see is_user_input) while a long step runs with the event loop turning,
/// and delivers it afterwards, in the order it came, to the receivers that still exist: whoever
/// types ahead loses nothing, and nothing they do reaches a step that is half done.
///
/// Holds nest and share one queue. The input is delivered once the last hold has ended, from the
/// event loop, so the step that held it finishes its work first; input that comes meanwhile waits
/// behind it. A key press is delivered to the window it was sent to, which gives it to the widget
/// that has the focus then, through the application's event filters (so the editor's own shortcuts
/// run); Qt's shortcut map is not asked again. Input to a modal window goes through: a box that
/// comes up meanwhile must be answerable. Drags are refused while held rather than held: their
/// data lasts only as long as the drag.
class InputHold {
public:
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    /// Input to `window` (the widget, everything in it and its native window) goes through at once
    /// while this hold lasts: a progress dialog's Cancel must work.
    void let_through(QWidget* window);

    /// Makes `window`, a dialog just shown without modality, act as a modal one from the start:
    /// keys (and input-method text) sent to other windows wait until `window` is active and then go
    /// to its focus widget, in order with what is typed into it meanwhile; other input to other
    /// windows is refused, a press on them brings `window` back to the front, and the window
    /// system cannot close them. Keys still waiting when `window` closes go where they were sent.
    /// Input to `window`, to popups and to modal boxes goes through at once.
    void send_keys_to(QWidget* window);

    struct Rules;

private:
    std::unique_ptr<Rules> rules_;
};

/// Whether input is being held, or held input still waits to be delivered.
bool input_held();

}  // namespace vexlin::text
