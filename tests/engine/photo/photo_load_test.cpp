// Loading photos upright: all eight EXIF orientations of one asymmetric picture give
// the same pixels, the EXIF rules of the upright copy, the pixel modes, the preview's
// size and file, and HEIC through libheif. Fixtures by ImageMagick and exiftool.
#include "engine/photo/photo_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <QColorSpace>
#include <QImage>

#include "engine/base/errors.h"
#include "engine/job/preview.h"
#include "engine/photo/exif.h"
#include "engine/photo/photo_load_detail.h"
#include "engine/photo/photo_probe.h"
#include "tests/engine/photo/photo_fixtures.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

void run(const std::string& cmd) {
    int status = 0;
    const std::string out = dwtest::shell_output(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

std::optional<std::int64_t> orientation(const std::string& block) {
    const dw::ExifTags tags = dw::exif_tags_from_block(block);
    const auto it = tags.ifd0.find(dw::T_ORIENT);
    if (it == tags.ifd0.end()) return std::nullopt;
    return it->second.integer;
}

std::string make_of(const std::string& block) {
    const dw::ExifTags tags = dw::exif_tags_from_block(block);
    const auto it = tags.ifd0.find(271);
    return it == tags.ifd0.end() ? std::string() : std::string(it->second.bytes.c_str());
}

// Equal sizes, formats and pixels (a colour space the reader attached does not count).
bool same_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return false;
    const auto row = static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(a.depth() / 8);
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), row) != 0) return false;
    return true;
}

dw::StartInfo start() {
    const dw::Zone z = dw::Zone::iana("UTC");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso("2024-05-06T14:30:05"), z, 0}, "typed", "custom", z};
}

}  // namespace

TEST(PhotoLoad, EveryOrientationGivesTheSameUprightPicture) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    dwtest::TempDir dir;
    QImage upright(60, 40, QImage::Format_RGB888);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) upright.setPixel(x, y, qRgb(x * 4, y * 6, (x * 7 + y * 13) % 256));
    const std::string source = dir / "upright.png";
    ASSERT_TRUE(upright.save(QString::fromStdString(source)));
    // How the camera stored the picture for each orientation: the inverse of the turn.
    const char* stored_by[] = {"",           "-flop",       "-rotate 180", "-flip",
                               "-transpose", "-rotate 270", "-transverse", "-rotate 90"};
    // The sixteen fixtures are made side by side.
    std::string make;
    for (int o = 1; o <= 8; ++o)
        for (const char* ext : {".png", ".tif"}) {
            const std::string path = dwtest::shell_quote(dir / ("o" + std::to_string(o) + ext));
            make += "(convert " + dwtest::shell_quote(source) + " " + stored_by[o - 1] + " +repage " + path +
                    " && exiftool -q -q -overwrite_original '-Orientation#=" + std::to_string(o) + "' -Make=Test " +
                    path + ") & ";
        }
    run(make + "wait");
    for (int o = 1; o <= 8; ++o) {
        for (const char* ext : {".png", ".tif"}) {
            const std::string path = dir / ("o" + std::to_string(o) + ext);
            ASSERT_EQ(dwtest::exiftool_read(path).value("Orientation", 0), o) << path;
            const dw::LoadedPhoto p = dw::_load_upright(path);
            EXPECT_EQ(p.picture.format(), QImage::Format_RGB888) << path;
            EXPECT_TRUE(same_pixels(p.picture, upright)) << "orientation " << o << " " << ext;
            EXPECT_EQ(orientation(p.exif), 1) << path;
            EXPECT_EQ(make_of(p.exif), "Test") << path;
            // The probe's displayed size is the loaded size.
            const dw::MediaInfo info = dw::probe_photo(path);
            EXPECT_EQ(info.width, 60) << path;
            EXPECT_EQ(info.height, 40) << path;
        }
    }
}

namespace {

// A big-endian EXIF block whose IFD0 holds only the orientation `o` (a SHORT).
std::string orientation_only(int o) {
    std::string b("Exif\0\0MM\0*\0\0\0\x08\0\x01", 16);
    b += std::string("\x01\x12\0\x03\0\0\0\x01", 8);
    b += std::string("\0", 1) + static_cast<char>(o) + std::string("\0\0", 2);
    b += std::string("\0\0\0\0", 4);
    return b;
}

}  // namespace

TEST(PhotoLoad, ExifOfTheUprightCopy) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    // Nothing but an orientation: a turn leaves nothing, so no EXIF; 1 stays as it is.
    ASSERT_EQ(orientation(orientation_only(3)), 3);
    EXPECT_EQ(dw::_upright_exif(orientation_only(3), true), "");
    EXPECT_EQ(dw::_upright_exif(orientation_only(1), false), orientation_only(1));
    EXPECT_EQ(orientation(dw::_upright_exif(orientation_only(9), false)), 1);
    // A damaged block is dropped, never a failure.
    EXPECT_EQ(dw::_upright_exif(std::string("Exif\0\0MM\0*garbage", 17), true), "");
    EXPECT_EQ(dw::_upright_exif("", false), "");

    dwtest::TempDir dir;
    struct Row {
        const char* tags;  // exiftool arguments; empty: no EXIF at all
        bool has_exif;
        int width;  // of the loaded picture (stored 30 x 20)
    };
    const Row rows[] = {
        {"'-Orientation#=6' -Make=Cam", true, 20},
        {"'-Orientation#=3' -Make=Cam", true, 30},
        {"'-Orientation#=9' -Make=Cam", true, 30},  // not a turn: replaced by 1
        {"'-Orientation#=0' -Make=Cam", true, 30},
        {"-Make=Cam", true, 30},  // gains orientation 1
        {"", false, 30},
    };
    for (const Row& r : rows) {
        const std::string path = dir / "x.jpg";
        run("convert -size 30x20 gradient:red-blue " + dwtest::shell_quote(path));
        if (*r.tags) {
            ASSERT_TRUE(dwtest::exiftool_write(path, r.tags));
        }
        const dw::LoadedPhoto p = dw::_load_upright(path);
        EXPECT_EQ(!p.exif.empty(), r.has_exif) << r.tags;
        EXPECT_EQ(p.picture.width(), r.width) << r.tags;
        if (r.has_exif) {
            EXPECT_EQ(orientation(p.exif), 1) << r.tags;
            EXPECT_EQ(make_of(p.exif), "Cam") << r.tags;
        }
    }
}

TEST(PhotoLoad, PixelModesBecomeRgbOrRgba) {
    PHOTO_TOOLS_OR_SKIP("convert");
    dwtest::TempDir dir;
    struct Row {
        const char* name;
        const char* args;
        QImage::Format want;
    };
    const Row rows[] = {
        {"palette.png", "-size 40x30 plasma:fractal -colors 16 -type Palette", QImage::Format_RGBA8888},
        {"greyalpha.png",
         "-size 40x30 gradient:white-black -alpha set -channel A -evaluate set 50% "
         "-define png:color-type=4",
         QImage::Format_RGBA8888},
        {"grey.jpg", "-size 40x30 gradient:white-black -colorspace Gray", QImage::Format_RGB888},
        {"cmyk.jpg", "-size 40x30 gradient:red-blue -colorspace CMYK", QImage::Format_RGB888},
        {"rgba.webp", "-size 40x30 xc:none -fill red -draw 'circle 20,15 20,5' -define webp:lossless=true",
         QImage::Format_RGBA8888},
        {"plain.bmp", "-size 40x30 gradient:red-blue", QImage::Format_RGB888},
    };
    for (const Row& r : rows) {
        const std::string path = dir / r.name;
        run(std::string("convert ") + r.args + " " + dwtest::shell_quote(path));
        const dw::LoadedPhoto p = dw::_load_upright(path);
        EXPECT_EQ(p.picture.format(), r.want) << r.name;
        EXPECT_EQ(p.picture.size(), QSize(40, 30)) << r.name;
    }
    // A file of two pictures loads as its first.
    const std::string pages = dir / "pages.tif";
    run("convert -size 40x30 xc:red -size 20x10 xc:blue " + dwtest::shell_quote(pages));
    EXPECT_EQ(dw::_load_upright(pages).picture.size(), QSize(40, 30));
    // A file that is no picture fails with the reader's error.
    dwtest::shell_output("printf 'not a picture' > " + dwtest::shell_quote(dir / "bad.png"));
    EXPECT_THROW(dw::_load_upright(dir / "bad.png"), dw::PhotoReadError);
    EXPECT_THROW(dw::_load_upright(dir / "missing.jpg"), dw::OSError);
}

TEST(PhotoLoad, PreviewHeightRoundsHalvesToEven) {
    struct Row {
        std::int64_t w, h, want;
    };
    const Row rows[] = {{4000, 3000, 1200}, {3000, 4000, 2133}, {3200, 1001, 500}, {5000, 1, 1}, {1601, 3, 3}};
    for (const Row& r : rows) EXPECT_EQ(dw::_preview_height(r.w, r.h, 1600), r.want) << r.w << "x" << r.h;
}

TEST(PhotoLoad, PreviewIsTheStampedPictureScaledDown) {
    PHOTO_TOOLS_OR_SKIP("convert");
    dwtest::TempDir dir;
    const std::string wide = dir / "wide.png";
    run("convert -size 3200x1001 gradient:red-blue " + dwtest::shell_quote(wide));
    dw::MediaInfo info = dw::probe_photo(wide);
    const std::string png = dir / "new/folder/pv.png";
    // Through the engine's preview, as the window asks for it.
    EXPECT_EQ(dw::render_preview(info, start(), dw::StampSettings{}, 3.0, png, 1600), png);
    QImage shown(QString::fromStdString(png));
    EXPECT_EQ(shown.size(), QSize(1600, 500));
    // A picture no wider than the limit keeps its size, and the old file is replaced.
    const std::string narrow = dir / "narrow.png";
    run("convert -size 1600x900 gradient:red-blue " + dwtest::shell_quote(narrow));
    EXPECT_EQ(dw::render_photo_preview(dw::probe_photo(narrow), start(), dw::StampSettings{}, png, 1600), png);
    EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(1600, 900));
    // The preview carries the stamp: it differs from the plain picture at the bottom left.
    QImage plain(QString::fromStdString(narrow));
    QImage stamped(QString::fromStdString(png));
    EXPECT_NE(plain.copy(0, 700, 500, 200), stamped.copy(0, 700, 500, 200).convertToFormat(plain.format()));
    dw::StampSettings none;
    none.date_fmt = none.time_fmt = "none";
    EXPECT_THROW(dw::render_preview(info, start(), none, 0, png), dw::ValueError);
}

TEST(PhotoLoad, HeicIsDecodedUprightWithOrientationOne) {
    PHOTO_TOOLS_OR_SKIP("convert", "heif-enc", "exiftool");
    dwtest::TempDir dir;
    const std::string path = dir / "shot.heic";
    ASSERT_TRUE(dwtest::make_photo(path, 64, 48));
    ASSERT_TRUE(dwtest::exiftool_write(path, "'-Orientation#=6' -Make=Phone"));
    const dw::LoadedPhoto p = dw::_load_upright(path);
    EXPECT_EQ(p.picture.size(), QSize(64, 48));  // the container has no rotation of its own
    EXPECT_EQ(p.picture.format(), QImage::Format_RGB888);
    EXPECT_EQ(orientation(p.exif), 1);
    EXPECT_EQ(make_of(p.exif), "Phone");
    EXPECT_EQ(p.icc, "");
    // A colour profile the encoder took over from its PNG comes along.
    const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    std::ofstream(dir / "p.icc", std::ios::binary).write(srgb.constData(), srgb.size());
    run("convert -size 64x48 gradient:red-blue " + dwtest::shell_quote(dir / "h.png"));
    ASSERT_TRUE(dwtest::exiftool_write(dir / "h.png", "'-ICC_Profile<=" + dir / "p.icc" + "'"));
    run("heif-enc -q 60 -o " + dwtest::shell_quote(dir / "h.heic") + " " + dwtest::shell_quote(dir / "h.png"));
    EXPECT_EQ(dw::_load_upright(dir / "h.heic").icc,
              std::string(srgb.constData(), static_cast<std::size_t>(srgb.size())));
}

// The pixels are always RGB: an RGB profile travels unchanged, a CMYK or grey one
// (which would make viewers misread the RGB pixels) is left out.
TEST(PhotoLoad, OnlyAnRgbProfileStaysWithTheRgbPixels) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    dwtest::TempDir dir;
    const QByteArray srgb = QColorSpace(QColorSpace::SRgb).iccProfile();
    for (const char* space : {"RGB ", "CMYK", "GRAY"}) {
        std::string icc(srgb.constData(), static_cast<std::size_t>(srgb.size()));
        icc.replace(16, 4, space);
        const std::string profile = dir / "p.icc";
        std::ofstream(profile, std::ios::binary) << icc;
        const bool cmyk = std::string(space) == "CMYK";
        for (const char* name : {"x.jpg", "x.png"}) {
            const std::string path = dir / name;
            run(std::string("convert -size 30x20 gradient:red-blue ") + (cmyk ? "-colorspace CMYK " : "") +
                dwtest::shell_quote(path));
            ASSERT_TRUE(dwtest::exiftool_write(path, "'-ICC_Profile<=" + profile + "'"));
            const dw::LoadedPhoto p = dw::_load_upright(path);
            EXPECT_EQ(p.icc, std::string(space) == "RGB " ? icc : std::string()) << space << " " << name;
            EXPECT_EQ(p.picture.format(), QImage::Format_RGB888) << space << " " << name;
        }
    }
}
