/*
 * Reads stamp text out of a frame picture with Tesseract, and measures how far two pictures differ
 * inside the stamp box. A box is cropped, split into bands at its empty rows, trimmed to the
 * columns with light pixels, turned into black on white, enlarged and saved as a PNG for the child
 * process. ocr_image drives this and tries the variants until a read matches after norm. Boxes
 * passed between the steps stay in coordinates of the full picture, while the row and column scans
 * count from the corner of the crop.
 */
#include "engine/selftest/ocr.h"
#include "engine/base/numtext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include <QImage>
#include <QString>

#include "engine/base/errors.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/folders.h"
#include "engine/selftest/ocr_detail.h"

namespace dw {

namespace {

QImage load(const std::string& png, QImage::Format format) {
    QImage img;
    // Converting after the load lets the loops below cast rows to a known pixel layout, whatever
    // the file holds. A file Qt cannot decode throws here.
    if (!img.load(QString::fromStdString(png))) throw RuntimeError("Cannot read the picture " + png);
    return img.convertToFormat(format);
}

// The box cut to the picture (an empty crop when nothing is left).
QImage crop(const QImage& img, const StampBox& box) {
    const int l = std::clamp(box.l, 0, img.width());
    const int t = std::clamp(box.t, 0, img.height());
    // Right and bottom are clamped against the already clamped left and top, so no size turns
    // negative: on a picture 640 wide, a box from 700 to 900 gives l = r = 640 and a width of 0.
    const int r = std::clamp(box.r, l, img.width());
    const int b = std::clamp(box.b, t, img.height());
    return img.copy(l, t, r - l, b - t);
}

// The weights add up to 1000, so the result stays within 0 to 255 and fits the byte it is stored
// in.
int luma(QRgb p) { return (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000; }

// BT.601 grey levels of a picture, one byte per pixel.
QImage to_grey(const QImage& rgb) {
    QImage grey(rgb.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) out[x] = static_cast<uchar>(luma(in[x]));
    }
    return grey;
}

// The darkest channel decides: pure yellow (255, 255, 0) is not ink, although its luma is 225.
bool ink(QRgb p, int cut) { return qRed(p) > cut && qGreen(p) > cut && qBlue(p) > cut; }

QImage rgb_crop(const std::string& png, const StampBox& box) { return crop(load(png, QImage::Format_RGB32), box); }

double lanczos(double x) {
    constexpr double a = 3;
    // Handled apart because the formula would divide 0 by 0 here.
    if (x == 0) return 1;
    if (std::abs(x) >= a) return 0;
    const double px = std::numbers::pi * x;
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

// One pass of the separable filter along rows (horizontal) or columns.
std::vector<double> resample(const std::vector<double>& src, int sw, int sh, int dw_, int dh_, bool horizontal) {
    // Takes and returns row-major values. The weights depend on the output position alone, so they
    // are computed once per position and reused for all lines of the pass.
    const int in_len = horizontal ? sw : sh;
    const int out_len = horizontal ? dw_ : dh_;
    const int lines = horizontal ? sh : sw;
    const double ratio = static_cast<double>(in_len) / out_len;
    // When shrinking, the kernel is stretched by the ratio so that the source pixels in between
    // still count. When enlarging, it reaches 3 source pixels to either side.
    const double support = 3 * std::max(1.0, ratio);
    const double stretch = std::max(1.0, ratio);
    std::vector<double> out(static_cast<std::size_t>(dw_ * (horizontal ? sh : dh_)));
    const int ow = horizontal ? dw_ : sw;
    for (int o = 0; o < out_len; ++o) {
        // Maps pixel centres, not corners, which avoids a shift of the picture: when doubling
        // (ratio 0.5), output 0 lies at -0.25 in the source and output 1 at 0.25.
        const double centre = (o + 0.5) * ratio - 0.5;
        const int lo = static_cast<int>(std::floor(centre - support)) + 1;
        const int hi = static_cast<int>(std::floor(centre + support));
        std::vector<std::pair<int, double>> taps;
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            const double wgt = lanczos((i - centre) / stretch);
            if (wgt == 0) continue;
            // A tap beyond the edge reads the edge pixel again, so borders do not fade towards
            // black.
            taps.emplace_back(std::clamp(i, 0, in_len - 1), wgt);
            sum += wgt;
        }
        for (int line = 0; line < lines; ++line) {
            double acc = 0;
            for (const auto& [i, wgt] : taps)
                acc += wgt * src[static_cast<std::size_t>(horizontal ? line * sw + i : i * sw + line)];
            // Dividing by the sum of the weights keeps a flat area at its own grey level.
            const double v = sum != 0 ? acc / sum : 0;
            out[static_cast<std::size_t>(horizontal ? line * ow + o : o * ow + line)] = v;
        }
    }
    return out;
}

// Owns a temporary folder and removes it on leaving the scope, also when the OCR run throws. It
// must not be copied, or the folder would be removed twice.
struct OcrDir {
    std::string path = make_work_dir("dw_ocr_");
    ~OcrDir() { remove_tree(path); }
};

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "\n" : "") + parts[k];
    return out;
}

}  // namespace

// Filters along the rows, then the columns, and rounds once at the end. The clamp is needed
// because the filter has negative lobes: next to a hard black and white edge, values overshoot 0
// and 255. A target size below 1 is raised to 1, and an empty source gives a white picture.
QImage _lanczos(const QImage& grey, int width, int height) {
    const int sw = grey.width();
    const int sh = grey.height();
    QImage out(std::max(1, width), std::max(1, height), QImage::Format_Grayscale8);
    if (sw == 0 || sh == 0) {
        out.fill(255);
        return out;
    }
    std::vector<double> src(static_cast<std::size_t>(sw * sh));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[static_cast<std::size_t>(y * sw + x)] = grey.constScanLine(y)[x];
    const auto rows = resample(src, sw, sh, out.width(), sh, true);
    const auto both = resample(rows, out.width(), sh, out.width(), out.height(), false);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.scanLine(y)[x] = static_cast<uchar>(
                std::clamp(std::nearbyint(both[static_cast<std::size_t>(y * out.width() + x)]), 0.0, 255.0));
    return out;
}

std::vector<StampBox> _line_bands(const std::string& png, const StampBox& box, int lines, int cut) {
    const QImage img = rgb_crop(png, box);
    std::vector<std::pair<int, int>> runs;
    // A run is the first row with ink and the row after its last; -1 means no run is open.
    int start = -1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        bool any = false;
        for (int x = 0; x < img.width() && !any; ++x) any = ink(row[x], cut);
        if (any && start < 0) start = y;
        if (!any && start >= 0) {
            runs.emplace_back(start, y);
            start = -1;
        }
    }
    // Closes a run that reaches the bottom of the crop, where no empty row ended it.
    if (start >= 0) runs.emplace_back(start, img.height());

    // The tallest runs, the upper one first among equals, back in top-to-bottom order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    // Drops the lowest runs in height, such as a speck of bright background, before the order from
    // top to bottom is restored.
    if (static_cast<int>(runs.size()) > lines) runs.resize(static_cast<std::size_t>(lines));
    std::sort(runs.begin(), runs.end());

    std::vector<StampBox> bands;
    // Too few runs, or one under 4 rows high, means the lines merged or noise was picked up; the
    // equal split below is used then.
    const bool usable = static_cast<int>(runs.size()) == lines &&
                        std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.second - r.first >= 4; });
    if (usable) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto [s, e] = runs[i];
            // Neighbouring bands share the middle of the gap, and the outer ones get a margin.
            // Runs 5-15 and 22-32 in a crop 40 high give m = 2, so the bands are 3-18 and 18-34.
            const int m = std::max(2, (e - s) / 4);
            const int top = i == 0 ? std::max(0, s - m) : (runs[i - 1].second + s) / 2;
            const int bottom = i + 1 == runs.size() ? std::min(img.height(), e + m) : (e + runs[i + 1].first) / 2;
            bands.push_back({box.l, box.t + top, box.r, box.t + bottom});
        }
        return bands;
    }
    // A box 45 high with 2 lines is cut at 0, 22 and 45. Both bands compute the shared edge from
    // the same product, so no row is lost or read twice.
    const double h = static_cast<double>(box.b - box.t) / lines;
    for (int i = 0; i < lines; ++i)
        bands.push_back({box.l, static_cast<int>(box.t + i * h), box.r, static_cast<int>(box.t + (i + 1) * h)});
    return bands;
}

StampBox _tight(const std::string& png, const StampBox& box, int cut) {
    const QImage img = rgb_crop(png, box);
    int c1 = -1;
    int c2 = -1;
    for (int x = 0; x < img.width(); ++x) {
        bool any = false;
        for (int y = 0; y < img.height() && !any; ++y) any = ink(img.pixel(x, y), cut);
        if (any) {
            if (c1 < 0) c1 = x;
            c2 = x;
        }
    }
    if (c1 < 0) return box;
    // c2 is the last column with ink, hence the + 1 for an exclusive right edge. For a box from 10
    // to 310, 40 high, with ink in columns 50 to 200, m is 10 and the result runs from 50 to 221.
    const int m = std::max(3, img.height() / 4);
    return {std::max(box.l, box.l + c1 - m), box.t, std::min(box.r, box.l + c2 + 1 + m), box.b};
}

std::string _ocr_once(const std::string& png, const StampBox& box, const std::string& tess, int cut, double scale,
                      int lines) {
    if (lines >= 2) {
        std::vector<std::string> reads;
        // The inner call leaves lines at its default of 1, so the recursion is one level deep.
        for (const StampBox& band : _line_bands(png, box, lines, cut))
            reads.push_back(_ocr_once(png, _tight(png, band, cut), tess, cut, scale));
        return join(reads);
    }
    QImage grey = to_grey(rgb_crop(png, box));
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        // Done before the enlargement, so the filter then smooths the stair steps of the letters
        // into grey edges.
        for (int x = 0; x < grey.width(); ++x) row[x] = row[x] > cut ? 0 : 255;
    }
    const double h = grey.height();
    // Aims at a text height near 64 pixels, taking the text as the box height over 1.6, and
    // enlarges at least twice before scale. A crop 32 high counts as 20 of text, so k is 3.2 at
    // scale 1.
    const double k = scale * std::max(2.0, 64.0 / std::max(8.0, h / 1.6));
    const QImage big = _lanczos(grey, static_cast<int>(grey.width() * k), static_cast<int>(h * k));
    // A white frame of 20 pixels on all sides, as Tesseract reads letters that touch the picture
    // edge poorly.
    QImage framed(big.width() + 40, big.height() + 40, QImage::Format_Grayscale8);
    framed.fill(255);
    for (int y = 0; y < big.height(); ++y) std::copy_n(big.constScanLine(y), big.width(), framed.scanLine(y + 20) + 20);

    const OcrDir dir;
    const std::string picture = dir.path + "/o.png";
    if (!framed.save(QString::fromStdString(picture), "PNG"))
        throw RuntimeError("Cannot write the OCR picture " + picture);
    // Mode 7 tells Tesseract to expect a single line of text, which is why stamps of several lines
    // are cut into bands first.
    const Result r = _run({tess, picture, "stdout", "--psm", "7"}, TESSERACT_TIMEOUT);
    return one_line(r.stdout);
}

std::string ocr_image(const std::string& png, const StampBox& box, const std::string& tess,
                      const std::optional<std::string>& expect) {
    const bool known = expect && !expect->empty();
    // Without an expectation, one empty entry stands for the whole box.
    const std::vector<std::string> wanted = known ? split_lines(*expect) : std::vector<std::string>{""};
    const int n = static_cast<int>(wanted.size());
    const std::vector<StampBox> regions = n == 1 ? std::vector<StampBox>{box} : _line_bands(png, box, n, LINE_CUT);

    std::vector<std::string> results;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        std::optional<std::string> first;
        std::optional<std::string> hit;
        for (const auto& [cut, scale] : OCR_VARIANTS) {
            // The columns are trimmed again for the current cut, as another threshold finds other
            // ink. A single line keeps its full box.
            const StampBox region = n == 1 ? regions[i] : _tight(png, regions[i], cut);
            const std::string read = _ocr_once(png, region, tess, cut, scale);
            if (!first) first = read;
            // Without an expectation the first variant is accepted at once; otherwise a match ends
            // the search and saves further Tesseract runs.
            if (!known || norm(read) == norm(wanted[i])) {
                hit = read;
                break;
            }
        }
        // first is set by then, because the list of variants is not empty.
        results.push_back(hit ? *hit : *first);
    }
    return join(results);
}

std::string norm(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    // Bars are stripped after the whitespace, so a space between two of them does not stop the
    // loop: "| | 02:31:00 |" becomes "02:31:00".
    std::size_t a = 0;
    std::size_t b = out.size();
    while (a < b && out[a] == '|') ++a;
    while (b > a && out[b - 1] == '|') --b;
    return out.substr(a, b - a);
}

double region_changed(const std::string& png_a, const std::string& png_b, const StampBox& box) {
    const QImage a = to_grey(rgb_crop(png_a, box));
    const QImage b = to_grey(rgb_crop(png_b, box));
    // Pictures of different size are compared over the area common to both crops.
    const int w = std::min(a.width(), b.width());
    const int h = std::min(a.height(), b.height());
    if (w == 0 || h == 0) return 0.0;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
    return sum / (static_cast<double>(w) * h);
}

}  // namespace dw
