// The one rule by which every part of the engine splits a file name into its stem and
// its extension.
#include <string>

#include <gtest/gtest.h>

#include "engine/base/constants.h"
#include "engine/base/paths.h"

namespace {

TEST(Paths, OneRuleForStemAndExtension) {
    const struct {
        const char* path;
        const char* stem;
        const char* ext;
        const char* lower;
    } cases[] = {
        {"a.JPG", "a", ".JPG", ".jpg"},
        {"a.tar.gz", "a.tar", ".gz", ".gz"},
        {"noext", "noext", "", ""},
        {"dir.d/file", "file", "", ""},
        {"a.", "a", ".", "."},
        {"rec.dvr-ms", "rec", ".dvr-ms", ".dvr-ms"},
        // Leading dots mark a hidden file, not a type: such a name has no extension.
        {".jpg", ".jpg", "", ""},
        {"/v/..jpg", "..jpg", "", ""},
        {"..", "..", "", ""},
        {".", ".", "", ""},
        {"/v/.DS_Store", ".DS_Store", "", ""},
        {"/v/.clip.mov", ".clip", ".mov", ".mov"},
        // The AppleDouble companion of the folder file: the non-video set's entry.
        {"/Volumes/CARD/._.DS_Store", "._", ".DS_Store", ".ds_store"},
        {"", "", "", ""},
        {"/v/dir.d/", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const dw::NameParts parts = dw::name_parts(c.path);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.ext, c.ext);
        EXPECT_EQ(dw::lower_ext(c.path), c.lower);
        // The path without its extension keeps the folders.
        const std::string path = c.path;
        EXPECT_EQ(dw::path_without_ext(c.path), path.substr(0, path.size() - std::string(c.ext).size()));
    }
    EXPECT_EQ(dw::file_name_of("/v/a.b/clip.MP4"), "clip.MP4");
    EXPECT_EQ(dw::path_without_ext("/v/a.b/clip.MP4"), "/v/a.b/clip");
    EXPECT_TRUE(dw::is_non_video_ext(dw::lower_ext("/Volumes/CARD/._.DS_Store")));
    EXPECT_FALSE(dw::is_photo_ext(dw::lower_ext("/v/.jpg")));
}

}  // namespace
