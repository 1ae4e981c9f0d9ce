// The wall-clock classification and conversions against Python's zoneinfo reading the
// same system tzdata: every zone, every change from the first listed one to 2100.
#include <map>
#include <set>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "tests/engine/time/tz_oracle.h"

namespace {

// Finds the engine's zones by key, keeping the last one at hand (lines come by zone).
class Zones {
public:
    const dw::Zone& get(std::string_view key) {
        if (key != last_key_) {
            auto it = zones_.find(key);
            if (it == zones_.end()) it = zones_.emplace(std::string(key), dw::Zone::iana(key)).first;
            last_key_ = it->first;
            last_ = &it->second;
        }
        return *last_;
    }
    std::size_t size() const { return zones_.size(); }

private:
    std::map<std::string, dw::Zone, std::less<>> zones_;
    std::string last_key_;
    const dw::Zone* last_ = nullptr;
};

// One reference line against the engine; empty when they agree, else what differs.
std::string compare_line(std::string_view line, Zones& zones) {
    std::string_view f[9];
    std::size_t n = 0;
    while (n < 9) {
        const auto sp = line.find(' ');
        f[n++] = line.substr(0, sp);
        if (sp == std::string_view::npos) break;
        line.remove_prefix(sp + 1);
    }
    if (n != 9) return "malformed reference line";
    const dw::Zone& zone = zones.get(f[0]);
    const auto wall = dw::WallTime::parse_iso(f[1]);
    if (!wall) return "unreadable wall time";
    const dw::Resolution r = dw::resolve_local(*wall, zone);
    const auto [shown0, fold0] = zone.wall_at(r.first.instant());
    const auto [shown1, fold1] = zone.wall_at(r.second.instant());
    const bool same = r.kind == f[2] && dw::parse_int(f[3]) == r.first.utcoffset() &&
                      dw::parse_int(f[4]) == r.second.utcoffset() && dw::WallTime::parse_iso(f[5]) == shown0 &&
                      dw::parse_int(f[6]) == fold0 && dw::WallTime::parse_iso(f[7]) == shown1 &&
                      dw::parse_int(f[8]) == fold1;
    if (same) return {};
    return "ours " + r.kind + " " + std::to_string(r.first.utcoffset()) + " " + std::to_string(r.second.utcoffset()) +
           " " + shown0.iso() + " " + std::to_string(fold0) + " " + shown1.iso() + " " + std::to_string(fold1);
}

}  // namespace

TEST(LocalTimeOracle, EveryChangeOfEveryZoneUpTo2100) {
    bool ok = false;
    const std::string text = dwtest::tz_oracle("gen 2100", "", ok);
    ASSERT_TRUE(ok) << "python3 with zoneinfo is needed for this test";
    Zones zones;
    std::map<std::string, int, std::less<>> kinds;
    std::size_t cases = 0, failures = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        ++cases;
        const auto k1 = line.find(' '), k2 = line.find(' ', k1 + 1), k3 = line.find(' ', k2 + 1);
        const std::string_view kind = line.substr(k2 + 1, k3 - k2 - 1);
        if (auto it = kinds.find(kind); it != kinds.end())
            ++it->second;
        else
            kinds.emplace(std::string(kind), 1);
        const std::string diff = compare_line(line, zones);
        if (!diff.empty() && ++failures <= 25) ADD_FAILURE() << line << "\n  " << diff;
    }
    EXPECT_EQ(failures, 0u) << "of " << cases << " cases";
    // Every zone the database lists took part, and the sweep reached into every kind.
    EXPECT_EQ(zones.size(), date::get_tzdb().zones.size());
    EXPECT_GT(kinds["ambiguous"], 50000);
    EXPECT_GT(kinds["nonexistent"], 50000);
    EXPECT_GT(kinds["ok"], 50000);
}

// Changes worth naming: half-hour daylight saving, a skipped calendar day, changes of
// the standard offset itself, negative daylight saving, midnight changes, and years
// that only the zone file's rule string covers.
TEST(LocalTimeOracle, NamedChangesAgreeWithTheReference) {
    struct Case {
        const char* zone;
        const char* wall;
        const char* kind;  // as the historical record has it
    };
    const Case cases[] = {
        {"Australia/Lord_Howe", "2026-04-05T01:45:00", "ambiguous"},    // +11:00 back to +10:30
        {"Australia/Lord_Howe", "2026-10-04T02:15:00", "nonexistent"},  // +10:30 on to +11:00
        {"Australia/Lord_Howe", "2026-10-04T02:30:00", "ok"},
        {"Pacific/Apia", "2011-12-30T00:00:00", "nonexistent"},  // the whole day was skipped
        {"Pacific/Apia", "2011-12-30T12:00:00", "nonexistent"},
        {"Pacific/Apia", "2011-12-30T23:59:59.999999", "nonexistent"},
        {"Pacific/Apia", "2011-12-29T23:59:59", "ok"},
        {"Pacific/Apia", "2011-12-31T00:00:00", "ok"},
        {"Pacific/Kiritimati", "1994-12-31T12:00:00", "nonexistent"},  // the same jump across the date line
        {"Europe/Moscow", "2011-03-27T02:30:00", "nonexistent"},       // standard time moved to +04
        {"Europe/Moscow", "2014-10-26T01:30:00", "ambiguous"},         // and back to +03
        {"America/Caracas", "2007-12-09T02:45:00", "ambiguous"},       // -04:00 to -04:30
        {"America/Caracas", "2016-05-01T02:45:00", "nonexistent"},     // -04:30 to -04:00
        {"Asia/Pyongyang", "2015-08-14T23:45:00", "ambiguous"},        // +09:00 to +08:30
        {"Asia/Pyongyang", "2018-05-04T23:45:00", "nonexistent"},      // +08:30 to +09:00
        {"Europe/Dublin", "2026-10-25T01:30:00", "ambiguous"},         // winter is the "daylight" period
        {"Europe/Dublin", "2026-03-29T01:30:00", "nonexistent"},
        {"America/Sao_Paulo", "2018-11-04T00:30:00", "nonexistent"},  // a change at midnight
        {"America/Sao_Paulo", "2019-02-16T23:30:00", "ambiguous"},
        {"America/New_York", "2040-03-11T02:30:00", "nonexistent"},  // after the listed changes
        {"America/New_York", "2099-03-08T02:30:00", "nonexistent"},
        {"America/New_York", "2040-11-04T01:30:00", "ambiguous"},
        {"Europe/Berlin", "2100-10-31T02:30:00", "ambiguous"},
        {"Australia/Sydney", "2050-04-03T02:30:00", "ambiguous"},  // southern hemisphere, rule years
        {"Asia/Kolkata", "2026-03-29T02:30:00", "ok"},
    };
    std::string input;
    for (const auto& c : cases) input += std::string(c.zone) + " " + c.wall + "\n";
    bool ok = false;
    const auto reference = dwtest::lines(dwtest::tz_oracle("classify", input, ok));
    ASSERT_TRUE(ok);
    ASSERT_EQ(reference.size(), std::size(cases));
    Zones zones;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(reference[i]);
        EXPECT_EQ(dwtest::split(reference[i], ' ')[2], cases[i].kind);
        EXPECT_EQ(compare_line(reference[i], zones), "");
    }
}

TEST(OffsetSegmentsOracle, RandomStartsMatchTheZoneChanges) {
    bool ok = false;
    const auto reference = dwtest::lines(dwtest::tz_oracle("segments 400 20261025", "", ok));
    ASSERT_TRUE(ok);
    ASSERT_EQ(reference.size(), 400u);
    std::size_t with_change = 0;
    for (const auto& line : reference) {
        SCOPED_TRACE(line);
        const auto f = dwtest::split(line, ' ');
        ASSERT_EQ(f.size(), 4u);
        const double start = *dw::parse_double(f[1]);
        const double duration = *dw::parse_double(f[2]);
        std::vector<dw::OffsetSegment> expected;
        for (const auto& seg : dwtest::split(f[3], ';')) {
            const auto v = dwtest::split(seg, ',');
            expected.push_back({*dw::parse_double(v[0]), *dw::parse_double(v[1]), *dw::parse_int(v[2])});
        }
        with_change += expected.size() > 1;
        EXPECT_EQ(dw::offset_segments(start, duration, dw::Zone::iana(f[0])), expected);
    }
    EXPECT_GT(with_change, 200u);
}
