// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/vid_box_control.h"

#include <QImage>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "draw/idle_picture.h"

namespace tessaly::meter {
namespace {

constexpr std::uint32_t kBgra = 'B' | 'G' << 8 | 'R' << 16 | std::uint32_t('A') << 24;
constexpr float kWide = 16.0f / 9.0f;
constexpr float kTall = 9.0f / 16.0f;
constexpr QRgb kBackground = 0xFFFF00FF; // magenta: the window behind the box
constexpr QRgb kGrey = 0xFF646464;       // 100, 100, 100
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;

// Scaling may move a channel by a step or two; anything else is a different colour.
::testing::AssertionResult Near(QRgb got, QRgb want) {
    const int d = std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) +
                  std::abs(qBlue(got) - qBlue(want));
    if (d <= 6) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << got << " is not near " << want;
}

// A frame of 4-byte pixels (blue, green, red, unused) of one colour.
std::vector<std::uint8_t> Solid(int width, int height, QRgb colour) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = std::uint8_t(qBlue(colour));
        bytes[i + 1] = std::uint8_t(qGreen(colour));
        bytes[i + 2] = std::uint8_t(qRed(colour));
    }
    return bytes;
}

// The box as the main window has it (213 x 120) on a magenta parent.
class VidBoxControlTest : public ::testing::Test {
protected:
    VidBoxControlTest() {
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kBackground));
        parent.setPalette(palette);
        parent.setAutoFillBackground(true);
        parent.resize(223, 130);
        box.setGeometry(5, 5, 213, 120);
    }

    void Show(QRgb colour, int width, int height, float aspect) {
        const std::vector<std::uint8_t> frame = Solid(width, height, colour);
        ASSERT_EQ(box.ConvertFrame(frame.data(), width, height, width * 4, kBgra, aspect), 32);
    }

    // One paint of the box.
    QImage Paint() { return box.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget parent;
    VidBoxControl box{&parent};
};

TEST_F(VidBoxControlTest, IdlePictureFillsTheBoxAfterInitialise) {
    const QImage logo = IdlePicture();
    ASSERT_EQ(logo.size(), QSize(480, 270));
    ASSERT_EQ(logo.format(), QImage::Format_RGB32);

    ASSERT_TRUE(box.Initialise());
    EXPECT_EQ(box.Box().BorderWidth(), 2);
    const QImage image = Paint();
    int light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            ASSERT_NE(p, kBackground) << x << ", " << y;
            if (qGray(p) > 180) ++light;
        }
    EXPECT_LT(qGray(image.pixel(2, 2)), 40) << "dark background";
    EXPECT_LT(qGray(image.pixel(210, 117)), 40);
    EXPECT_GT(light, 200) << "the name in light letters";
    EXPECT_LT(light, 213 * 120 / 4);
}

TEST_F(VidBoxControlTest, PicturesFitTheirShapeWithGreyBars) {
    ASSERT_TRUE(box.Initialise());
    struct Case {
        QRgb colour;
        int width, height;
        float aspect;
        QRect picture;
    };
    const Case cases[] = {
        {0xFFC01020, 640, 360, kWide, {0, 0, 213, 120}},
        {0xFF2040E0, 640, 480, 1.3333334f, {27, 0, 159, 120}},
        {0xFF10E040, 360, 640, kTall, {73, 0, 67, 120}},
        {0xFFE0E020, 1912, 800, 2.39f, {0, 15, 213, 89}},
        {0xFF20E0E0, 1280, 720, kWide, {0, 0, 213, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Show(c.colour, c.width, c.height, c.aspect);
        const QImage image = Paint();
        const QRect& r = c.picture;
        for (QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.center()})
            EXPECT_TRUE(Near(image.pixel(p), c.colour)) << p.x() << ", " << p.y();
        const QPoint mid = r.center();
        for (QPoint p : {QPoint(r.left() - 1, mid.y()), QPoint(r.right() + 1, mid.y()),
                         QPoint(mid.x(), r.top() - 1), QPoint(mid.x(), r.bottom() + 1)})
            if (image.rect().contains(p)) {
                EXPECT_EQ(image.pixel(p), kGrey) << "bar at " << p.x() << ", " << p.y();
            }
    }
}

TEST_F(VidBoxControlTest, BarsKeepTheirGreyAtPaintsWithoutAFill) {
    ASSERT_TRUE(box.Initialise());
    Show(0xFF2040E0, 640, 480, 1.3333334f); // fills grey, bars left and right
    Paint();
    Show(0xFFFFFFFF, 640, 480, 1.3333334f); // same shape: no fill
    for (int paint = 0; paint < 2; ++paint) {
        const QImage image = Paint();
        EXPECT_EQ(image.pixel(10, 60), kGrey);
        EXPECT_EQ(image.pixel(200, 60), kGrey);
        EXPECT_TRUE(Near(image.pixel(106, 60), 0xFFFFFFFF));
    }
}

TEST_F(VidBoxControlTest, TallyBorderIsDrawnOverTheEdgeInsideTheBox) {
    ASSERT_TRUE(box.Initialise());
    const QRgb white = 0xFFFFFFFF;
    struct Case {
        int state;
        QRgb border;
    };
    const Case cases[] = {{1, kRed}, {2, kGreen}, {0, white}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Show(white, 640, 360, kWide);
        box.SetTallyState(c.state);
        const QImage image = Paint();
        // Two pixels deep on every side, the picture just inside.
        const QPoint edges[][3] = {{{0, 60}, {1, 60}, {2, 60}},
                                   {{212, 60}, {211, 60}, {210, 60}},
                                   {{106, 0}, {106, 1}, {106, 2}},
                                   {{106, 119}, {106, 118}, {106, 117}},
                                   {{0, 0}, {1, 1}, {2, 2}}};
        for (const auto& e : edges) {
            EXPECT_EQ(image.pixel(e[0]), c.border) << e[0].x() << ", " << e[0].y();
            EXPECT_EQ(image.pixel(e[1]), c.border) << e[1].x() << ", " << e[1].y();
            EXPECT_TRUE(Near(image.pixel(e[2]), white)) << e[2].x() << ", " << e[2].y();
        }
    }
    // Over the grey bars as well; gone again with the tally, the bars still grey.
    Show(white, 640, 480, 1.3333334f);
    box.SetTallyState(1);
    QImage image = Paint();
    EXPECT_EQ(image.pixel(1, 60), kRed);
    EXPECT_EQ(image.pixel(2, 60), kGrey);
    box.SetTallyState(0);
    image = Paint();
    EXPECT_EQ(image.pixel(1, 60), kGrey);
}

// 960 picture columns of alternating black and white reduced to 213: every column of the box
// averages several of them. Sampling would show near-black and near-white columns.
TEST_F(VidBoxControlTest, ReducedPicturesAreAveraged) {
    ASSERT_TRUE(box.Initialise());
    std::vector<std::uint8_t> frame(1920 * 1080 * 4);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            if ((x / 2) % 2) std::memset(&frame[(std::size_t(y) * 1920 + x) * 4], 255, 4);
    ASSERT_EQ(box.ConvertFrame(frame.data(), 1920, 1080, 1920 * 4, kBgra, kWide), 32);
    const QImage image = Paint();
    for (int x = 0; x < 213; ++x) {
        const int grey = qGreen(image.pixel(x, 60));
        EXPECT_GT(grey, 60) << x;
        EXPECT_LT(grey, 195) << x;
    }
}

TEST_F(VidBoxControlTest, NoPictureWithoutInitialiseButTheBorderStillShows) {
    // Never initialised, as when the buffers cannot be allocated.
    std::vector<std::uint8_t> frame = Solid(64, 36, 0xFFFFFFFF);
    EXPECT_EQ(box.ConvertFrame(frame.data(), 64, 36, 256, kBgra, kWide), 0);
    box.SetTallyState(1);
    const QImage image = Paint();
    EXPECT_EQ(image.pixel(0, 60), kRed);
    EXPECT_EQ(image.pixel(106, 60), kBackground);
}

class CountingBox : public VidBoxControl {
public:
    using VidBoxControl::VidBoxControl;
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        VidBoxControl::paintEvent(event);
    }
};

// A box of its own on the screen, shown and settled, with no paints counted yet.
class VidBoxControlThreads : public ::testing::Test {
protected:
    void SetUp() override {
        box.resize(213, 120);
        ASSERT_TRUE(box.Initialise());
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QTest::qWait(20);
        box.paints = 0;
    }

    CountingBox box;
};

TEST_F(VidBoxControlThreads, CaptureThreadAsksForAPaintWithoutWaiting) {
    const std::vector<std::uint8_t> frame = Solid(64, 36, 0xFF102030);
    // The window thread is not running its loop while the capture thread works: a waiting
    // request would not come back.
    auto capture = std::async(std::launch::async, [&] {
        const int bits = box.ConvertFrame(frame.data(), 64, 36, 256, kBgra, kTall);
        box.FrameConverted();
        return bits;
    });
    const bool returned = capture.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "FrameConverted waited for the window thread";
    EXPECT_EQ(box.paints, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.paints > 0; }, 5000));
    EXPECT_EQ(capture.get(), 32);
}

TEST_F(VidBoxControlThreads, FramesArrivingWhileAPaintWaitsAreShownByThatPaint) {
    // Three frames before the window thread gets to run: one paint, showing the last.
    for (QRgb colour : {kRed, kGreen, QRgb(0xFF0000FF)}) {
        const std::vector<std::uint8_t> frame = Solid(64, 36, colour);
        ASSERT_EQ(box.ConvertFrame(frame.data(), 64, 36, 256, kBgra, kWide), 32);
        box.FrameConverted();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(box.paints, 1);
    QImage shown(box.size(), QImage::Format_RGB32);
    box.render(&shown);
    EXPECT_TRUE(Near(shown.pixel(106, 60), 0xFF0000FF));

    // And the next frame asks again.
    box.paints = 0;
    box.FrameConverted();
    QCoreApplication::processEvents();
    EXPECT_EQ(box.paints, 1);
}

} // namespace
} // namespace tessaly::meter
