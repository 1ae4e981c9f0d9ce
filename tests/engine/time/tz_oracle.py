"""Reference answers about wall-clock times, from Python's zoneinfo on the system tzdata.

The engine tests compare the engine's classification and conversions with these. The
changes of each zone come from its zone file (the listed ones) and, for the years its
rule string governs, from zoneinfo itself by weekly steps and bisection.

    tz_oracle.py gen LAST_YEAR      points around every change of every zone up to LAST_YEAR
    tz_oracle.py classify           "ZONE WALL" lines on standard input
    tz_oracle.py segments N SEED    N random clip starts with their offset segments

Classification lines: zone, wall, kind, fold-0 offset, fold-1 offset, then the wall
time and fold that each of the two readings shows when converted back.
"""
import multiprocessing
import random
import struct
import sys
import zoneinfo
from datetime import datetime, timedelta, timezone

UTC = timezone.utc
ZDIR = "/usr/share/zoneinfo"
EPOCH = datetime(1970, 1, 1)
LO = (datetime(1, 1, 3) - EPOCH) // timedelta(seconds=1)
HI = (datetime(9999, 12, 29) - EPOCH) // timedelta(seconds=1)


def listed_changes(path):
    """(instant, offset before, offset after) of every change a zone file lists, and its rule string."""
    data = open(path, "rb").read()

    def header(at):
        assert data[at:at + 4] == b"TZif"
        return data[at + 4], struct.unpack(">6l", data[at + 20:at + 44])

    ver, (isut, isstd, leap, timecnt, typecnt, charcnt) = header(0)
    at, fmt, size = 44, "l", 4
    if ver >= ord("2"):
        at = 44 + timecnt * 5 + typecnt * 6 + charcnt + leap * 8 + isstd + isut
        ver, (isut, isstd, leap, timecnt, typecnt, charcnt) = header(at)
        at, fmt, size = at + 44, "q", 8
    times = struct.unpack(">%d%s" % (timecnt, fmt), data[at:at + timecnt * size])
    at += timecnt * size
    idx = data[at:at + timecnt]
    at += timecnt
    types = [struct.unpack(">lBB", data[at + 6 * i:at + 6 * i + 6]) for i in range(typecnt)]
    at += typecnt * 6 + charcnt + leap * (size + 4) + isstd + isut
    footer = data[at:].strip(b"\n").decode() if ver >= ord("2") else ""
    out, prev = [], types[0][0]
    for t, i in zip(times, idx):
        out.append((t, prev, types[i][0]))
        prev = types[i][0]
    return out, footer


def offset_at(ts, tz):
    return int(datetime.fromtimestamp(ts, tz).utcoffset().total_seconds())


def rule_changes(tz, start, end):
    """Changes after the listed ones, found by weekly steps and bisection."""
    out, t, a = [], start, offset_at(start, tz)
    while t < end:
        nt = min(t + 7 * 86400, end)
        if offset_at(nt, tz) == a:
            t = nt
            continue
        lo, hi = t, nt
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if offset_at(mid, tz) == a:
                lo = mid
            else:
                hi = mid
        b = offset_at(hi, tz)
        out.append((hi, a, b))
        a, t = b, hi
    return out


def walls(changes):
    seen = set()
    for t, a, b in changes:
        lo, hi = min(a, b), max(a, b)
        points = [t + a] if a == b else [t + lo - 1, t + lo, t + (lo + hi) // 2, t + hi - 1, t + hi]
        for p in points:
            if LO < p - 86400 and p + 86400 < HI:
                seen.add((p, 0))
        if a != b and LO < t + hi - 86400 and t + hi + 86400 < HI:
            seen.add((t + hi - 1, 999999))  # the last microsecond of the stretch
    # A few readings far from any change, so that zones without changes take part too.
    for y, mo, d in ((1800, 1, 1), (1970, 1, 1), (2026, 7, 1), (2100, 12, 31)):
        seen.add(((datetime(y, mo, d, 12) - EPOCH) // timedelta(seconds=1), 0))
    for s, us in sorted(seen):
        yield EPOCH + timedelta(seconds=s, microseconds=us)


def classify(key, tz, naive):
    f = naive.replace(tzinfo=tz, fold=0)
    s = naive.replace(tzinfo=tz, fold=1)
    o0, o1 = int(f.utcoffset().total_seconds()), int(s.utcoffset().total_seconds())
    sf = f.astimezone(UTC).astimezone(tz)
    ss = s.astimezone(UTC).astimezone(tz)
    if o0 == o1:
        kind = "ok"
    elif sf.replace(tzinfo=None) != naive and ss.replace(tzinfo=None) != naive:
        kind = "nonexistent"
    else:
        kind = "ambiguous"
    return "%s %s %s %d %d %s %d %s %d" % (key, naive.isoformat(), kind, o0, o1,
                                           sf.replace(tzinfo=None).isoformat(), sf.fold,
                                           ss.replace(tzinfo=None).isoformat(), ss.fold)


def all_changes(key, end):
    tz = zoneinfo.ZoneInfo(key)
    changes, footer = listed_changes(ZDIR + "/" + key)
    if "," in footer:
        start = changes[-1][0] if changes else 0
        changes += rule_changes(tz, start + 1, end)
    return tz, changes


def segment_cases(n, seed):
    """Clip starts in 1970-2100, most of them within two days before a change, with the
    segments that the changes of the zone make of the 48 hours (or the clip) after."""
    rng = random.Random(seed)
    end = (datetime(2101, 1, 1) - EPOCH) // timedelta(seconds=1)
    keys = sorted(zoneinfo.available_timezones() - {"Factory"})
    lines, cache = [], {}
    while len(lines) < n:
        key = rng.choice(keys)
        if key not in cache:
            cache[key] = all_changes(key, end)
        tz, changes = cache[key]
        changes = [c for c in changes if c[1] != c[2] and 0 <= c[0] < end - 10 * 86400]
        if changes and rng.random() < 0.9:
            start = rng.choice(changes)[0] - rng.randrange(0, 172800) - rng.choice([0, 0.25, 0.5])
        else:
            start = rng.randrange(0, end - 10 * 86400) + rng.choice([0, 0.75])
        duration = rng.choice([0, 60, 3600, 200000, 500000])
        cover = start + max(max(duration, 0) + 2, 172800)
        inside = [c for c in changes if start < c[0] <= cover]
        # The engine looks every 900 s, so two changes closer than that are not a case.
        if any(b[0] - a[0] < 900 for a, b in zip(inside, inside[1:])):
            continue
        segs, cur_from, cur = [], 0.0, offset_at(start, tz)
        for t, a, b in inside:
            segs.append("%r,%r,%d" % (cur_from, t - start, cur))
            cur_from, cur = t - start, b
        segs.append("%r,inf,%d" % (cur_from, cur))
        lines.append("%s %r %r %s\n" % (key, start, float(duration), ";".join(segs)))
    return "".join(lines)


def main():
    out = sys.stdout
    if sys.argv[1] == "segments":
        out.write(segment_cases(int(sys.argv[2]), int(sys.argv[3])))
        return
    if sys.argv[1] == "classify":
        for line in sys.stdin:
            key, wall = line.split()
            out.write(classify(key, zoneinfo.ZoneInfo(key), datetime.fromisoformat(wall)) + "\n")
        return
    last_year = int(sys.argv[2])
    end = (datetime(last_year + 1, 1, 1) - EPOCH) // timedelta(seconds=1)
    # "Factory" is a placeholder zone file with no place behind it; the date library
    # does not list it.
    keys = sorted(zoneinfo.available_timezones() - {"Factory"})
    with multiprocessing.Pool() as pool:
        for block in pool.imap(zone_cases, [(k, end) for k in keys], chunksize=4):
            out.write(block)


def zone_cases(job):
    key, end = job
    tz, changes = all_changes(key, end)
    return "".join(classify(key, tz, naive) + "\n" for naive in walls(changes))


if __name__ == "__main__":
    main()
