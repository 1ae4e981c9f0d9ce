#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/stamp/fonts_detail.h"
#include "engine/stamp_engine.h"

namespace {

namespace fs = std::filesystem;

// Points the font search at private folders for the length of a test and puts the
// previous value of the hook back afterwards.
class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv(HOOK)) saved_ = old;
        root_ = dw::make_work_dir("dw_fonts_test_");
        use_dirs({dir()});
    }
    void TearDown() override {
        if (saved_)
            ::setenv(HOOK, saved_->c_str(), 1);
        else
            ::unsetenv(HOOK);
        dw::remove_tree(root_);
    }

    // A font folder below the test's private folder, created when missing.
    std::string dir(const std::string& name = "fonts") const {
        const std::string path = root_ + "/" + name;
        fs::create_directories(path);
        return path;
    }
    void use_dirs(std::initializer_list<std::string> dirs) {
        std::string value;
        for (const auto& d : dirs) value += (value.empty() ? "" : ":") + d;
        ::setenv(HOOK, value.c_str(), 1);
    }
    static void add(const std::string& folder, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const fs::path path = fs::path(folder) / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "font";
        }
    }

    static constexpr const char* HOOK = "DATEWEAVE_FONT_DIRS";
    std::string root_;
    std::optional<std::string> saved_;
};

std::vector<std::string> all_families() {
    std::vector<std::string> names;
    for (const auto& entry : dw::FONT_FILES) names.emplace_back(entry.family);
    return names;
}

TEST_F(Fonts, EveryTableFontInstalled) {
    for (const auto& entry : dw::FONT_FILES)
        for (const auto file : entry.files) add(dir(), {std::string(file).c_str()});
    EXPECT_EQ(dw::available_fonts(), all_families());
    EXPECT_EQ(dw::font_file("Calibri", "Bold"), dir() + "/calibrib.ttf");
    EXPECT_EQ(dw::font_file("Calibri", "Bold Italic"), dir() + "/calibriz.ttf");
    EXPECT_EQ(dw::font_file("Calibri", "Heavy"), dir() + "/calibri.ttf");  // unknown style: Normal
    EXPECT_EQ(dw::font_file("Calibri", ""), dir() + "/calibri.ttf");
    EXPECT_EQ(dw::font_file("Tahoma", "Italic"), dir() + "/tahoma.ttf");
    EXPECT_EQ(dw::font_file("Tahoma", "Bold Italic"), dir() + "/tahomabd.ttf");
}

// Which file each request resolves to for a given set of installed files.
TEST_F(Fonts, FallbackOrder) {
    struct Case {
        std::vector<const char*> installed;
        const char* family;
        const char* style;
        const char* expected;
    };
    const std::vector<Case> cases{
        // A missing style falls back to the family's own regular file, not Arial's bold.
        {{"arial.ttf", "arialbd.ttf", "verdana.ttf"}, "Verdana", "Bold", "verdana.ttf"},
        // A family that is not installed, or not in the table, becomes Arial in that style ...
        {{"arial.ttf", "arialbd.ttf", "verdana.ttf"}, "Georgia", "Bold", "arialbd.ttf"},
        {{"arial.ttf", "arialbd.ttf", "verdana.ttf"}, "Wingdings", "Bold", "arialbd.ttf"},
        // ... or Arial's regular file when that style is missing too.
        {{"arial.ttf", "arialbd.ttf", "verdana.ttf"}, "Georgia", "Italic", "arial.ttf"},
        // Without Arial: Segoe UI, then Tahoma, then Verdana.
        {{"segoeuib.ttf", "tahomabd.ttf", "verdana.ttf"}, "Georgia", "Bold", "segoeuib.ttf"},
        {{"tahoma.ttf", "tahomabd.ttf", "verdana.ttf"}, "Consolas", "Bold Italic", "tahomabd.ttf"},
        {{"tahoma.ttf", "verdanai.ttf"}, "Consolas", "Italic", "tahoma.ttf"},
        {{"verdanai.ttf"}, "Arial", "Italic", "verdanai.ttf"},
        {{"verdanai.ttf"}, "Arial", "Normal", nullptr},
        {{"georgiab.ttf"}, "Georgia", "Bold", "georgiab.ttf"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = dir("case" + std::to_string(n++));
        for (const char* f : c.installed) add(folder, {f});
        use_dirs({folder});
        if (c.expected) {
            EXPECT_EQ(dw::font_file(c.family, c.style), folder + "/" + c.expected) << c.family << " " << c.style;
        } else {
            EXPECT_THROW(dw::font_file(c.family, c.style), dw::FileNotFound) << c.family << " " << c.style;
        }
    }
}

TEST_F(Fonts, ListedOnlyWithRegularFile) {
    add(dir(), {"verdanai.ttf", "verdanab.ttf", "georgia.ttf", "tahomabd.ttf", "consola.ttf"});
    EXPECT_EQ(dw::available_fonts(), (std::vector<std::string>{"Consolas", "Georgia"}));
    use_dirs({dir("empty")});
    EXPECT_EQ(dw::available_fonts(), std::vector<std::string>{});
}

// The free fonts of Debian (fonts-liberation, fonts-crosextra-carlito, fonts-dejavu-core
// and -extra) that stand in for each Windows family, in STYLES order.
struct FamilySubstitutes {
    const char* family;
    std::array<const char*, 4> files;
};
const FamilySubstitutes DEJAVU_SANS_LIKE[] = {
    {"Segoe UI", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"}},
    {"Verdana", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"}},
    // Tahoma has no italics, so neither has its substitute.
    {"Tahoma", {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}},
};
const FamilySubstitutes OWN_KIND[] = {
    {"Arial",
     {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
      "LiberationSans-BoldItalic.ttf"}},
    {"Calibri", {"Carlito-Regular.ttf", "Carlito-Bold.ttf", "Carlito-Italic.ttf", "Carlito-BoldItalic.ttf"}},
    {"Consolas",
     {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"}},
    {"Courier New",
     {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
      "LiberationMono-BoldItalic.ttf"}},
    {"Times New Roman",
     {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
      "LiberationSerif-BoldItalic.ttf"}},
    {"Georgia", {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"}},
};

TEST_F(Fonts, EachFamilysSubstituteKeepsItsKindOfLetter) {
    std::vector<FamilySubstitutes> table(std::begin(OWN_KIND), std::end(OWN_KIND));
    table.insert(table.end(), std::begin(DEJAVU_SANS_LIKE), std::end(DEJAVU_SANS_LIKE));
    for (const auto& row : table)
        for (const char* file : row.files) add(dir(), {file});
    for (const auto& row : table)
        for (std::size_t i = 0; i < dw::STYLES.size(); ++i)
            EXPECT_EQ(dw::font_file(row.family, dw::STYLES[i]), dir() + "/" + row.files[i])
                << row.family << " " << dw::STYLES[i];
    // The panel shows the Windows family names.
    EXPECT_EQ(dw::available_fonts(), all_families());
}

TEST_F(Fonts, AFamilyIsListedOnlyWhenItsOwnFileOrSubstituteIsFound) {
    add(dir(), {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf",
                "DejaVuSans-Oblique.ttf", "LiberationMono-Regular.ttf"});
    EXPECT_EQ(dw::font_file("Arial", "Bold"), dir() + "/LiberationSans-Bold.ttf");
    EXPECT_EQ(dw::font_file("Arial", "Italic"), dir() + "/LiberationSans-Regular.ttf");
    EXPECT_EQ(dw::font_file("Segoe UI", "Italic"), dir() + "/DejaVuSans-Oblique.ttf");
    EXPECT_EQ(dw::font_file("Verdana", "Bold Italic"), dir() + "/DejaVuSans.ttf");
    EXPECT_EQ(dw::font_file("Courier New", "Bold"), dir() + "/LiberationMono-Regular.ttf");
    // Without their own substitutes, Calibri, Consolas, Times New Roman and Georgia are
    // not shown, and a stored choice of one is drawn with the fallback families.
    EXPECT_EQ(dw::available_fonts(),
              (std::vector<std::string>{"Arial", "Segoe UI", "Verdana", "Tahoma", "Courier New"}));
    EXPECT_EQ(dw::font_file("Calibri", "Bold"), dir() + "/LiberationSans-Bold.ttf");
    EXPECT_EQ(dw::font_file("Consolas", "Normal"), dir() + "/LiberationSans-Regular.ttf");
    EXPECT_EQ(dw::font_file("Times New Roman", "Bold"), dir() + "/LiberationSans-Bold.ttf");
    EXPECT_EQ(dw::font_file("Wingdings", "Normal"), dir() + "/LiberationSans-Regular.ttf");

    // The real Windows file wins over the substitute.
    add(dir(), {"arialbd.ttf"});
    EXPECT_EQ(dw::font_file("Arial", "Bold"), dir() + "/arialbd.ttf");
    EXPECT_EQ(dw::font_file("Arial", "Normal"), dir() + "/LiberationSans-Regular.ttf");
}

// This system's folders, with the packages the install script adds: every family is
// offered, and it looks like its own kind of letter.
TEST_F(Fonts, SystemFontsOfferEveryFamilyInItsKind) {
    ::unsetenv(HOOK);
    EXPECT_EQ(dw::available_fonts(), all_families())
        << "a substitute package is missing (scripts/install-deps.sh installs them)";
    std::vector<FamilySubstitutes> table(std::begin(OWN_KIND), std::end(OWN_KIND));
    table.insert(table.end(), std::begin(DEJAVU_SANS_LIKE), std::end(DEJAVU_SANS_LIKE));
    for (const auto& row : table) {
        const dw::FontFamilyFiles* own = dw::font_files_of(row.family);
        ASSERT_NE(own, nullptr) << row.family;
        for (std::size_t i = 0; i < dw::STYLES.size(); ++i) {
            const std::string name = fs::path(dw::font_file(row.family, dw::STYLES[i])).filename().string();
            // A Windows font installed here would rightly win.
            if (name != row.files[i]) {
                EXPECT_EQ(name, own->files[i]) << row.family << " " << dw::STYLES[i];
            }
        }
    }
}

TEST_F(Fonts, NamesMatchInAnyCaseInSubfoldersAndFolderOrder) {
    const std::string first = dir("first"), second = dir("second");
    add(first, {"deep/er/ARIAL.TTF", "x/TimesBD.ttf", "y/timesbd.ttf", "sub/verdana.ttf", "verdana.ttf"});
    add(second, {"arial.ttf", "georgia.ttf"});
    use_dirs({first, second});
    EXPECT_EQ(dw::_font_dirs(), (std::vector<std::string>{first, second}));
    // The first folder wins, however deep and however spelt.
    EXPECT_EQ(dw::_font_path("arial.ttf"), first + "/deep/er/ARIAL.TTF");
    EXPECT_EQ(dw::_font_path("georgia.ttf"), second + "/georgia.ttf");
    // Within a folder: the exact spelling first, then the shallowest file.
    EXPECT_EQ(dw::_font_path("timesbd.ttf"), first + "/y/timesbd.ttf");
    EXPECT_EQ(dw::_font_path("verdana.ttf"), first + "/verdana.ttf");
    EXPECT_EQ(dw::_font_path("calibri.ttf"), std::nullopt);
    EXPECT_EQ(dw::_font_path("deep"), std::nullopt);  // a folder is not a font file
    EXPECT_EQ(dw::_font_path("er/ARIAL.TTF"), std::nullopt);

    // A dangling link is not a file; a link to a file is.
    fs::create_symlink(second + "/missing.ttf", first + "/calibri.ttf");
    fs::create_symlink(second + "/georgia.ttf", first + "/consola.ttf");
    EXPECT_EQ(dw::_font_path("calibri.ttf"), std::nullopt);
    EXPECT_EQ(dw::_font_path("consola.ttf"), first + "/consola.ttf");
}

TEST_F(Fonts, EveryCallLooksAgain) {
    add(dir(), {"arial.ttf"});
    EXPECT_EQ(dw::font_file("Georgia", "Normal"), dir() + "/arial.ttf");
    add(dir(), {"georgia.ttf"});
    EXPECT_EQ(dw::font_file("Georgia", "Normal"), dir() + "/georgia.ttf");
    EXPECT_EQ(dw::available_fonts(), (std::vector<std::string>{"Arial", "Georgia"}));
    fs::remove(dir() + "/georgia.ttf");
    EXPECT_EQ(dw::font_file("Georgia", "Normal"), dir() + "/arial.ttf");
}

TEST_F(Fonts, NothingInstalledNamesTheFolders) {
    const std::string empty = dir("empty"), missing = root_ + "/does-not-exist";
    add(empty, {"notes.txt", "sub/DejaVuSansCondensed.ttf"});  // a font, but of no family
    use_dirs({empty, missing});
    try {
        dw::font_file("Arial", "Bold");
        FAIL() << "no font file exists";
    } catch (const dw::FileNotFound& e) {
        EXPECT_EQ(std::string(e.what()), "No usable TrueType font found in " + empty + ", " + missing);
    }
    EXPECT_EQ(dw::available_fonts(), std::vector<std::string>{});
}

TEST_F(Fonts, SystemFolders) {
    ::unsetenv(HOOK);
    std::vector<std::string> expected{"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    expected.push_back(std::string(home) + (std::string(home).back() == '/' ? "" : "/") + ".local/share/fonts");
    EXPECT_EQ(dw::_font_dirs(), expected);
    EXPECT_EQ(dw::fonts_dir(), "/usr/share/fonts");
    // Empty entries of the hook are ignored; a hook with no folder at all is no hook.
    ::setenv(HOOK, ":", 1);
    EXPECT_EQ(dw::_font_dirs(), expected);
    ::setenv(HOOK, "::/a::/b:", 1);
    EXPECT_EQ(dw::_font_dirs(), (std::vector<std::string>{"/a", "/b"}));
}

// The substitute for Arial Bold on this system renders with FFmpeg's drawtext.
TEST_F(Fonts, ArialBoldSubstituteRendersWithDrawtext) {
    ::unsetenv(HOOK);
    const std::string font = dw::font_file("Arial", "Bold");
    ASSERT_TRUE(fs::is_regular_file(font)) << font;
    const std::string frame = root_ + "/frame.gray";
    const std::string command = "ffmpeg -v error -y -f lavfi -i color=s=320x80 -vf drawtext=fontfile=" + font +
                                ":text=X:fontcolor=white:fontsize=60 -frames:v 1 -f rawvideo -pix_fmt gray " + frame;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(frame, std::ios::binary);
    const std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(pixels.size(), 320u * 80u);
    std::size_t lit = 0;
    for (const char p : pixels) lit += static_cast<unsigned char>(p) > 128;
    EXPECT_GT(lit, 100u);  // the glyph was drawn
}

TEST_F(Fonts, DriverReportsFamiliesStylesAndFolders) {
    add(dir(), {"arial.ttf", "LiberationSans-Bold.ttf", "tahoma.ttf"});
    FILE* pipe = ::popen((std::string(DW_CLI_PATH) + " fonts").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;
    const auto j = nlohmann::ordered_json::parse(out);
    EXPECT_EQ(j["available"], nlohmann::ordered_json({"Arial", "Tahoma"}));
    EXPECT_EQ(j["dirs"], nlohmann::ordered_json({dir()}));
    EXPECT_EQ(j["families"].size(), dw::FONT_FILES.size());
    EXPECT_EQ(j["families"]["Arial"]["Bold"], dir() + "/LiberationSans-Bold.ttf");
    EXPECT_EQ(j["families"]["Arial"]["Italic"], dir() + "/arial.ttf");
    EXPECT_EQ(j["families"]["Georgia"]["Bold"], dir() + "/LiberationSans-Bold.ttf");
    EXPECT_EQ(j["families"]["Georgia"]["Bold Italic"], dir() + "/arial.ttf");
    EXPECT_EQ(j["families"]["Tahoma"]["Italic"], dir() + "/tahoma.ttf");

    use_dirs({dir("empty")});
    pipe = ::popen((std::string(DW_CLI_PATH) + " fonts").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    out.clear();
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;
    const auto none = nlohmann::ordered_json::parse(out);
    EXPECT_TRUE(none["available"].empty());
    EXPECT_TRUE(none["families"]["Arial"]["Normal"].is_null());
}

}  // namespace
