/*
 * Checks two ways of reading versions: a strict one that accepts or refuses the whole string, and
 * a lenient one that turns each group into a number for comparing.
 */
#include "engine/update/version.h"

#include <gtest/gtest.h>

#include "engine/update/version_detail.h"

namespace {

TEST(StrictVersion, Table) {
    // One to four groups of up to six digits pass, leading zeros included.
    for (const char* ok : {"1", "1.2", "1.2.3", "0.9.10.2", "007.1", "123456.0"})
        EXPECT_TRUE(dw::strict_version(ok)) << ok;
    for (const char* bad : {"", "1.2.3.4.5", "v1.2", " 1.2", "1.2 ", "1.2\n", "1..2", ".1", "1.", "1234567", "-1", "+1",
                            "1.2-beta", "1,2", "\xd9\xa1"})
        EXPECT_FALSE(dw::strict_version(bad)) << bad;
}

TEST(VersionOrder, StrictlyNewerWithMissingGroupsAsZero) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Groups compare as numbers: 1.10 is newer than 1.9 because 10 > 9, though as text it would
    // sort lower.
    const Case cases[] = {
        {"1.10", "1.9", true},    {"1.9", "1.10", false},    {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
        {"1.2.0.1", "1.2", true}, {"2", "1.999999.9", true}, {"007.1", "7.1", false}, {"1.2", "1.2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_version_gt(c.a, c.b), c.newer) << c.a << " > " << c.b;
    // Groups that do not read as whole numbers count as 0.
    EXPECT_EQ(dw::_version_tuple("3-beta.2..x"), (std::vector<std::int64_t>{0, 2, 0, 0}));
}

}  // namespace
