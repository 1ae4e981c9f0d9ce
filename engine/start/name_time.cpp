/*
 * Searches the stem of a path with a 12-hour and a 24-hour pattern and gathers the hits as
 * candidates. Sorting puts the earliest in the name first, and the first one with an accepted year
 * and valid fields becomes the result.
 */
#include "engine/start/name_time.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include <QRegularExpression>
#include <QString>

#include "engine/base/paths.h"

namespace dw {

namespace {

QRegularExpression compiled(std::string_view pattern) {
    return QRegularExpression(QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())));
}

// Compiled on the first call and then shared, since a function-local static is initialised once
// even with several threads calling.
const QRegularExpression& re_12h() {
    static const QRegularExpression re = compiled(FN_12H);
    return re;
}
const QRegularExpression& re_24h() {
    static const QRegularExpression re = compiled(FN_24H);
    return re;
}

struct Candidate {
    qsizetype pos = 0;
    std::array<int, 6> fields{};  // year, month, day, hour, minute, second
    std::string text;

    auto tie() const { return std::tie(pos, fields, text); }
    bool operator<(const Candidate& o) const { return tie() < o.tie(); }
};

// The groups are runs of at most four ASCII digits, so this cannot overflow.
int group_int(const QRegularExpressionMatch& m, int n) { return m.captured(n).toInt(); }

Candidate candidate_of(const QRegularExpressionMatch& m) {
    Candidate c;
    c.pos = m.capturedStart(0);
    // Group 0 is the whole match, so field i comes from group i + 1; both patterns must keep their
    // first six groups in this order.
    for (int i = 0; i < 6; ++i) c.fields[static_cast<std::size_t>(i)] = group_int(m, i + 1);
    c.text = m.captured(0).toStdString();
    return c;
}

bool starts_with_pxl(std::string_view name) {
    if (name.size() < 4) return false;
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return up(name[0]) == 'P' && up(name[1]) == 'X' && up(name[2]) == 'L' && name[3] == '_';
}

}  // namespace

std::optional<NameTime> filename_time(std::string_view path) {
    const std::string_view name = name_parts(path).stem;
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));

    std::vector<Candidate> candidates;
    if (const QRegularExpressionMatch m = re_12h().match(text); m.hasMatch()) {
        Candidate c = candidate_of(m);
        const bool pm = m.captured(7).toLower() == QStringLiteral("pm");
        // The remainder turns 12 into 0 before the afternoon half is added: 12 AM gives 0, 12 PM
        // gives 12 and 2 PM gives 14.
        c.fields[3] = c.fields[3] % 12 + (pm ? 12 : 0);
        candidates.push_back(std::move(c));
    }
    for (auto it = re_24h().globalMatch(text); it.hasNext();) candidates.push_back(candidate_of(it.next()));
    std::sort(candidates.begin(), candidates.end());

    for (const Candidate& c : candidates) {
        const auto& f = c.fields;
        // The patterns admit 1900 to 2099, so this drops 1900 to 1989 and lets a later candidate
        // have its turn.
        if (f[0] < 1990 || f[0] > 2100) continue;
        const auto when = WallTime::from_fields(f[0], f[1], f[2], f[3], f[4], f[5]);
        if (!when) continue;
        return NameTime{*when, c.text, starts_with_pxl(name)};
    }
    return std::nullopt;
}

}  // namespace dw
