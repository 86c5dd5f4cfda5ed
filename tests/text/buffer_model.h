#pragma once

// A plain UTF-16 model of TextBuffer: the text in one QString, every undo step kept as the texts
// before and after it. The buffer's tests and its fuzz target check the buffer against it.

#include "text/text_buffer.h"

#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace vexlin::text::model {

using Kind = TextBuffer::EditKind;

/// The model's idea of the white space rule: a new word starts when a character that is not white
/// space follows white space (in the order the characters were typed or removed).
inline bool starts_word(QChar previous, QChar next)
{
    return previous.isSpace() && !next.isSpace();
}

class TextModel {
public:
    QString text;

    qint64 size() const { return text.size(); }

    /// An offset clamped to the text and moved off the low half of a surrogate pair.
    qint64 snap(qint64 offset) const
    {
        offset = std::clamp<qint64>(offset, 0, text.size());
        if (offset > 0 && offset < text.size() && text.at(offset - 1).isHighSurrogate()
            && text.at(offset).isLowSurrogate())
            --offset;
        return offset;
    }

    qint64 line_of(qint64 offset) const { return text.left(offset).count(QLatin1Char('\n')); }

    /// The change an edit makes, as the buffer should report it; none for an edit that changes nothing.
    std::optional<Change> insert(qint64 offset, const QString& piece, Kind kind)
    {
        if (piece.isEmpty())
            return std::nullopt;
        if (kind != Kind::typing)
            kind = Kind::other;
        offset = snap(offset);
        const Change change{offset, 0, piece.size(), line_of(offset), 0, piece.count(QLatin1Char('\n'))};
        const bool merges = group_depth_ == 0 && !broken_ && kind == Kind::typing && run_kind_ == Kind::typing
                            && offset == run_end_ && !starts_word(text.at(offset - 1), piece.front());
        const QString before = text;
        text.insert(offset, piece);
        record(before, kind, merges);
        run_end_ = offset + piece.size();
        return change;
    }

    std::optional<Change> remove(qint64 from, qint64 to, Kind kind)
    {
        from = snap(from);
        to = snap(to);
        if (from >= to)
            return std::nullopt;
        if (kind == Kind::typing)
            kind = Kind::other;
        const QString piece = text.mid(from, to - from);
        const Change change{from, to - from, 0, line_of(from), piece.count(QLatin1Char('\n')), 0};
        bool merges = group_depth_ == 0 && !broken_ && kind != Kind::other && run_kind_ == kind;
        if (merges && kind == Kind::backspace)
            merges = to == run_start_ && !starts_word(run_removed_.front(), piece.back());
        if (merges && kind == Kind::delete_forward)
            merges = from == run_start_ && !starts_word(run_removed_.back(), piece.front());
        const QString before = text;
        text.remove(from, to - from);
        const bool continues = merges;
        record(before, kind, merges);
        run_start_ = from;
        if (kind == Kind::backspace)
            run_removed_ = continues ? piece + run_removed_ : piece;
        else
            run_removed_ = continues ? run_removed_ + piece : piece;
        return change;
    }

    void begin_group() { ++group_depth_; }
    void end_group()
    {
        if (group_depth_ > 0 && --group_depth_ == 0) {
            group_open_ = false;
            broken_ = true;
        }
    }
    void break_merge() { broken_ = true; }

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }

    void undo()
    {
        if (undo_.empty())
            return;
        Step step = undo_.back();
        undo_.pop_back();
        text = step.before;
        redo_.push_back(step);
        group_open_ = false;
        broken_ = true;
    }

    void redo()
    {
        if (redo_.empty())
            return;
        Step step = redo_.back();
        redo_.pop_back();
        text = step.after;
        undo_.push_back(step);
        group_open_ = false;
        broken_ = true;
    }

    void set_text(const QString& s)
    {
        text = s;
        undo_.clear();
        redo_.clear();
        group_open_ = false;
        broken_ = true;
    }

    /// Appended text stays at the end through every undo and redo.
    void append(const QString& s)
    {
        text += s;
        for (auto* steps : {&undo_, &redo_}) {
            for (Step& step : *steps) {
                step.before += s;
                step.after += s;
            }
        }
    }

private:
    struct Step {
        QString before;
        QString after;
    };

    void record(const QString& before, Kind kind, bool merges)
    {
        redo_.clear();
        if (group_depth_ > 0) {
            if (!group_open_)
                undo_.push_back({before, {}});
            group_open_ = true;
            undo_.back().after = text;
            run_kind_ = Kind::other;
            return;
        }
        if (merges) {
            undo_.back().after = text;
        } else {
            undo_.push_back({before, text});
            broken_ = false;
        }
        run_kind_ = kind;
    }

    std::vector<Step> undo_;
    std::vector<Step> redo_;
    int group_depth_ = 0;
    bool group_open_ = false;
    bool broken_ = true;
    Kind run_kind_ = Kind::other;
    qint64 run_end_ = 0;
    qint64 run_start_ = 0;
    QString run_removed_;
};

}  // namespace vexlin::text::model
