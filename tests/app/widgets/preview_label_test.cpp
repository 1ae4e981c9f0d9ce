// The preview picture: scaled from the full-size frame to the room the layout gives.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include "app/widgets/preview_label.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

// A frame with detail that a scaled-down copy loses: one-pixel stripes.
QPixmap striped(int w, int h) {
    // The colour changes with every step in x or y, so any resampling alters the pixels.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, (x + y) % 2 ? 0xff2040c0 : 0xfff0e0a0);
    return QPixmap::fromImage(img);
}

TEST(PreviewLabel, ShowsTheFrameScaledToFitLessSixteen) {
    dwtest::app();
    // Sixteen pixels come off each side length before fitting: 656x376 leaves 640x360. A 1080x1920
    // frame is then limited by height, 1080 * 360 / 1920 = 202.5, shown as 202.
    const struct {
        QSize frame;
        QSize label;
        QSize shown;
    } cases[] = {
        {{3840, 2160}, {656, 376}, {640, 360}}, {{3840, 2160}, {416, 376}, {400, 225}},
        {{320, 180}, {656, 376}, {640, 360}},  // enlarged
        {{1080, 1920}, {656, 376}, {202, 360}}, {{500, 500}, {320, 200}, {184, 184}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height() << " in " << c.label.width()
                                        << "x" << c.label.height());
        dw::PreviewLabel label;
        // Sized before the picture is set, because a hidden widget gets no resize event that could
        // rescale it afterwards.
        label.resize(c.label);
        label.set_image(striped(c.frame.width(), c.frame.height()));
        EXPECT_EQ(label.pixmap().size(), c.shown);
        EXPECT_EQ(label.image().size(), c.frame);  // the full-size frame is kept
    }
}

TEST(PreviewLabel, GrowingAgainScalesFromTheFullSizeFrame) {
    dwtest::app();
    const QPixmap frame = striped(1280, 720);
    dw::PreviewLabel label;
    label.show();  // a hidden widget gets its resize events only when shown
    label.resize(336, 200);
    label.set_image(frame);
    ASSERT_EQ(label.pixmap().size(), QSize(320, 180));
    label.resize(1296, 736);
    // A label of 1296x736 leaves exactly the frame's own 1280x720. Enlarging the earlier 320x180
    // copy could not bring the stripes back, so equality proves the full frame was used.
    const QImage expected = frame.scaled(1280, 720, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    // Both images are brought to one format so that the comparison is about pixels alone.
    EXPECT_EQ(label.pixmap().toImage().convertToFormat(QImage::Format_RGB32), expected);
}

TEST(PreviewLabel, NoPictureKeepsWhatIsShown) {
    dwtest::app();
    dw::PreviewLabel label;
    label.resize(656, 376);
    label.set_image(striped(3840, 2160));
    const QImage shown = label.pixmap().toImage();
    // A default pixmap and one whose file cannot be loaded are both null, and both must leave the
    // picture alone.
    for (const QPixmap& none : {QPixmap(), QPixmap(QStringLiteral("/no/such/picture.png"))}) {
        label.set_image(none);
        label.resize(416, 376);
        EXPECT_EQ(label.pixmap().toImage(), shown);  // neither removed nor rescaled
        label.resize(656, 376);
    }
    // QLabel drops its pixmap when given a text, so the old picture must not come back on the next
    // resize.
    label.setText(QStringLiteral("Preview not available:\nno frame"));
    label.resize(500, 300);
    EXPECT_EQ(label.text(), "Preview not available:\nno frame");
    EXPECT_TRUE(label.pixmap().isNull());
}

TEST(PreviewLabel, LargeFramesNeverGrowTheWindow) {
    dwtest::app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new dw::PreviewLabel;
    layout->addWidget(label);
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->minimumSize(), QSize(320, 200));
    // With the Ignored policy the layout disregards the label's size hint, which follows the
    // pixmap; only the minimum size still counts.
    EXPECT_EQ(label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(label->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    window.resize(700, 450);
    window.show();
    QCoreApplication::processEvents();
    const QSize hint = window.sizeHint(), size = window.size();
    label->set_image(striped(3840, 2160));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.sizeHint(), hint);
    EXPECT_EQ(window.size(), size);
    // Asks for less than the layout's minimum, which must hold the label at 320x200 or more.
    window.resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_GE(label->width(), 320);
    EXPECT_GE(label->height(), 200);
}

}  // namespace
