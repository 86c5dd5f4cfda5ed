/*
 * Builds a child of `state.root` that the Qt::Window flag keeps a separate window, and returns it
 * unshown to the caller.
 */
#include "core/owned_window.h"

#include "core/app_state.h"

namespace vexlin {

QWidget* create_owned_window(AppState& state, const QString& object_name, const QString& title, QSize size)
{
    auto* window = new QWidget(state.root, Qt::Window);
    window->setObjectName(object_name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

}  // namespace vexlin
