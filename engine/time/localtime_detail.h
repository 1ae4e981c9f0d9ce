// Inside the local-time layer: the rules of one IANA zone as this engine evaluates
// them, the reader of the rule string at the end of a zone file, and the
// platform-specific steps of finding this computer's zone. Not part of the engine's
// public interface; the tests use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/time/localtime.h"

namespace dw::detail {

// The system's zone files, the folder the date library reads.
inline constexpr const char* ZONEINFO_DIR = "/usr/share/zoneinfo";

struct ZonePeriod {
    std::int64_t offset = 0;  // seconds east of UTC
    std::string abbrev;
};

// One day-and-time rule of a POSIX TZ string: "Mm.w.d", "Jn" or "n", then "/time".
struct PosixDateRule {
    enum class Kind { month_week_day, julian_no_leap, zero_based_day };
    Kind kind = Kind::month_week_day;
    int month = 1, week = 1, weekday = 0;  // Mm.w.d (weekday 0 = Sunday, week 5 = last)
    int day = 0;                           // Jn (1..365) or n (0..365)
    std::int64_t time = 7200;              // seconds after local midnight, may be negative or past a day

    // The wall reading (seconds from the wall reading 1970-01-01T00:00) at which the
    // rule falls in `year`, read in the offset in force just before it.
    std::int64_t wall_seconds(int year) const;
};

// The rule string that a version 2+ zone file carries for the time after its last
// listed change ("CET-1CEST,M3.5.0,M10.5.0/3"): either one constant offset, or standard
// and daylight periods switching by two yearly rules.
struct PosixTz {
    ZonePeriod std;
    ZonePeriod dst;
    bool std_only = true;
    PosixDateRule start, end;  // daylight saving begins at `start` and ends at `end`

    // The period of the wall reading `wall_s` (whole seconds), `year` being the year
    // of that reading.
    const ZonePeriod& for_wall(std::int64_t wall_s, int year, int fold) const;
    // The period of the instant `utc_s`, `year` being its year in UTC; `fold` is set
    // to 1 for an instant inside the second run of a repeated hour.
    const ZonePeriod& at(std::int64_t utc_s, int year, int& fold) const;
};

// Reads a POSIX TZ string; none for anything it does not fully understand.
std::optional<PosixTz> parse_posix_tz(std::string_view text);
// The rule string at the end of a version 2+ zone file; none for a version 1 file or
// bytes that are not a complete zone file. Checks every length before reading.
std::optional<std::string> tzif_footer(std::string_view bytes);

// The offset history of one IANA zone: the listed changes, then the file's rule string.
struct IanaRules {
    std::string key;
    ZonePeriod before;                        // before the first change
    std::vector<std::int64_t> trans;          // instants of the changes (UTC seconds)
    std::vector<ZonePeriod> after;            // the period from each change on
    std::vector<std::int64_t> wall_trans[2];  // each change as a wall reading, for fold 0 and fold 1
    std::optional<PosixTz> footer;            // the rule after the last change

    const ZonePeriod& for_wall(std::int64_t wall_s, int year, int fold) const;
    const ZonePeriod& at(std::int64_t utc_s, int& fold) const;
};

// Loads the rules of a key the date library knows (ZoneNotFound otherwise).
std::shared_ptr<const IanaRules> load_rules(std::string_view key);

// ---- platform steps of finding this computer's zone ----

// The path that stands for /etc/localtime (a development run may point it elsewhere
// with DATEWEAVE_LOCALTIME_PATH).
std::string localtime_path();

// The first `limit` bytes of a regular file (links followed). Anything else, a FIFO
// above all, is not read, so neither the zone loader nor the change watch can block.
std::string read_prefix(const std::string& path, std::size_t limit);
// The zone-name lookup: when the localtime file is no usable link, the name of the
// zone file whose bytes equal it; empty when there is none.
std::string lookup_zone_name();
// The fixed-offset zone of local time at this moment, named as the C library names
// local time.
Zone fallback_zone();
// What the localtime path is now: "link:" + its full target, "file:" + a hash of its
// bytes, or "none". Part of the zone signature.
std::string localtime_fingerprint();

}  // namespace dw::detail

namespace dw {
// The steps of the zone detection.
// (zone, description) found afresh, without the cache.
std::pair<Zone, std::string> _load_local_zone();

// The Windows time-zone key name from the registry: this build has no registry, so
// always an empty text.
std::string _windows_zone_key();

// (name, how) from TZ and the /etc/localtime link; both empty when neither gives one.
std::pair<std::string, std::string> _linux_zone_name();

ZoneSignature _zone_signature();

// Compares and records a signature; call with the zone lock held (zone_changed does).
bool _zone_changed_locked(const ZoneSignature& sig);

}  // namespace dw
