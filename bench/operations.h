#pragma once

#include <QString>

#include <vector>

namespace vexlin::bench {

struct OperationsOptions {
    int runs = 3;
    bool huge = false;  ///< the 1 GB text too
    bool peers = true;  ///< KWrite and FeatherPad beside the editor
    QString inputs;     ///< where the generated texts are kept
    QString editor;     ///< the editor's binary, started and driven like the peers
};

/// What a person does with a big text once it is open (select all, copy, another program reading
/// the clipboard and the primary selection, delete all and undo, save, resize, dragging the scroll
/// bar, Page Down), measured from outside the same way for the editor and for the peers: keys and
/// the mouse through xdotool, _NET_WM_PING every 100 ms, the process's CPU time and memory in
/// /proc. Each editor is one process per run that takes every step in turn; a step ends when what
/// it causes is there and the process is idle. Returns the lines of a Markdown table.
std::vector<QString> operation_rows(const OperationsOptions& options);

}  // namespace vexlin::bench
