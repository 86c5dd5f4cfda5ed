#include "inputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstring>
#include <stdexcept>

namespace vexlin::bench {

namespace {

// splitmix64 with a fixed starting state: the inputs must be identical on every machine.
class Generator {
public:
    quint64 next()
    {
        quint64 z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    /// In [low, high]; the tiny modulo bias does not matter for test text.
    int between(int low, int high) { return low + int(next() % quint64(high - low + 1)); }

private:
    quint64 state_ = 20240101;
};

constexpr std::array cyrillic = {
    "снег", "ёлка", "праздник", "зима", "подарок", "мороз", "огни", "утро", "город", "дорога",
    "письмо", "окно", "звезда", "песня", "вечер", "тишина", "музыка", "друзья", "семья", "надежда",
    "Новый", "год", "и", "в", "на", "с", "под", "над", "тёплый", "холодный", "быстро", "медленно",
    "рукопись", "глава", "страница", "журнал", "строка", "запись", "сервер", "ошибка",
};
constexpr std::array ascii = {
    "the", "log", "server", "request", "error", "warning", "info", "debug", "user", "id",
    "2024-12-31T23:59:59Z", "GET", "/api/v1/items", "200", "OK", "timeout", "retry", "cache",
    "chapter", "snow", "tree", "a", "of", "and", "to", "is", "value=42", "status",
};
constexpr std::array emoji = {"🎄", "🎅", "❄️", "✨", "🎁", "⭐", "🔔", "☃️", "🦌", "🕯️", "🥂", "🎉"};

/// Characters a UTF-8 word adds to a line (code points; close enough for line lengths).
int characters(const char* word)
{
    int count = 0;
    for (const char* p = word; *p; ++p) {
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

void append_line(QByteArray& out, Generator& random, int length)
{
    int written = 0;
    while (written < length) {
        if (written > 0) {
            out += ' ';
            ++written;
        }
        const int pick = random.between(0, 99);
        const char* word;
        if (pick < 3)
            word = emoji[std::size_t(random.between(0, int(emoji.size()) - 1))];
        else if (pick < 60)
            word = cyrillic[std::size_t(random.between(0, int(cyrillic.size()) - 1))];
        else
            word = ascii[std::size_t(random.between(0, int(ascii.size()) - 1))];
        out += word;
        written += characters(word);
    }
    out += '\n';
}

}  // namespace

QByteArray generated_text(qint64 bytes)
{
    Generator random;
    QByteArray out;
    out.reserve(bytes + 4096);
    // Lines until the last few hundred bytes, then ASCII words and dots to land on the exact size,
    // so that the last page looks like the rest.
    while (out.size() < bytes - 1000) {
        const int kind = random.between(0, 199);
        if (kind == 0 && out.size() < bytes - 8000)
            append_line(out, random, 2000);
        else if (kind < 8)
            out += '\n';
        else
            append_line(out, random, random.between(40, 120));
    }
    int line = 0;
    while (out.size() < bytes - 1) {
        const char* word = ascii[std::size_t(random.between(0, int(ascii.size()) - 1))];
        const qsizetype length = qsizetype(std::strlen(word));
        if (out.size() + length + 2 > bytes) {
            out += QByteArray(bytes - 1 - out.size(), '.');
            break;
        }
        out += word;
        line += int(length) + 1;
        out += line > 80 ? '\n' : ' ';
        if (line > 80)
            line = 0;
    }
    out += '\n';
    if (out.size() != bytes)
        throw std::logic_error("generated text has the wrong size");
    return out;
}

quint64 fingerprint(const QByteArray& bytes)
{
    quint64 hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

QString text_file(const QString& folder, qint64 bytes)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("text-%1.txt").arg(bytes));
    const QByteArray text = generated_text(bytes);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes && existing.readAll() == text)
        return path;
    existing.close();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

}  // namespace vexlin::bench
