#pragma once

#include <QAccessibleWidget>

namespace vexlin::text {

class TextView;

/// What a screen reader sees of the text area: the text by ranges (never the whole text for a
/// range), the caret, the selection, character rectangles, and editing.
class TextViewAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextViewAccessible(QWidget* widget);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selection_index, int* start_offset, int* end_offset) const override;
    int selectionCount() const override;
    void addSelection(int start_offset, int end_offset) override;
    void removeSelection(int selection_index) override;
    void setSelection(int selection_index, int start_offset, int end_offset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start_offset, int end_offset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary_type, int* start_offset,
                             int* end_offset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary_type, int* start_offset,
                            int* end_offset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary_type, int* start_offset,
                         int* end_offset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int start_index, int end_index) override;
    QString attributes(int offset, int* start_offset, int* end_offset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int start_offset, int end_offset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int start_offset, int end_offset, const QString& text) override;

    using QAccessibleWidget::text;

private:
    TextView* view() const;
    /// The range of the unit of `boundary` holding `offset`.
    void range_at(qint64 offset, QAccessible::TextBoundaryType boundary, qint64& from, qint64& to) const;
};

/// Makes QAccessible create TextViewAccessible for every TextView; safe to call again.
void install_text_view_accessible();

/// Whether anyone listens for the view's accessibility events: the platform's answer, or the last
/// QAccessible::setActive (through which the platform switches too, and an in-process client).
bool accessibility_listening();

}  // namespace vexlin::text
