// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/ad_dialog.h"

#include "meter/ui/dialog_units.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

namespace tessaly::meter {
namespace {

// Follows the support dialog from the choice of its first picture to the moment it hides. A
// variant number selects that picture on the first show; timer 1 then swaps in the general picture
// and starts timer 2, which hides the dialog. The tests call the timer handlers directly instead
// of waiting. Link clicks end in a recorder that the fixture installs as the web page opener, so
// no browser starts and the requested pages can be compared. The variant has to be set before the
// dialog is shown.
TEST(PictureForVariantTest, PicksTheFirstPictureFromTheVariantNumber) {
    // The pattern repeats after five numbers: 0 and 5 give VariantA, 1 and 6 VariantB, 2 and 7
    // VariantC, and 3, 4, 8 and 9 the general picture. That is why the counts below are 4, 2, 2
    // and 2.
    const AdPicture expected[10] = {
        AdPicture::VariantA, AdPicture::VariantB, AdPicture::VariantC, AdPicture::General,
        AdPicture::General,  AdPicture::VariantA, AdPicture::VariantB, AdPicture::VariantC,
        AdPicture::General,  AdPicture::General,
    };
    std::map<AdPicture, int> starts;
    for (int variant = 0; variant < 10; ++variant) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(PictureForVariant(variant), expected[variant]);
        ++starts[PictureForVariant(variant)];
    }
    EXPECT_EQ(starts[AdPicture::General], 4);
    EXPECT_EQ(starts[AdPicture::VariantA], 2);
    EXPECT_EQ(starts[AdPicture::VariantB], 2);
    EXPECT_EQ(starts[AdPicture::VariantC], 2);
}

TEST(AdvertisingPictureTest, DrawsEachPictureAtItsSizeAndDifferently) {
    // Pictures are compared as QImage because QPixmap has no comparison of its pixels.
    const QImage general = AdvertisingPicture(AdPicture::General).toImage();
    for (const AdPicture which : {AdPicture::VariantA, AdPicture::VariantB, AdPicture::VariantC}) {
        const QImage picture = AdvertisingPicture(which).toImage();
        EXPECT_EQ(picture.size(), QSize(640, 360));
        EXPECT_NE(picture, general);
    }
    EXPECT_EQ(general.size(), QSize(640, 360));
    EXPECT_TRUE(AdvertisingPicture(AdPicture::None).isNull());
    EXPECT_EQ(GroupIconPicture().size(), QSize(38, 30));
    EXPECT_EQ(ChannelIconPicture().size(), QSize(38, 30));
    EXPECT_EQ(MakerLogoPicture().size(), QSize(64, 48));
}

// A dialog with a recorder in place of the browser.
class AdDialogTest : public ::testing::Test {
protected:
    AdDialogTest() {
        // The opener is set for the whole process and captures this fixture, so it must not stay
        // installed after the fixture is gone.
        SetWebPageOpener([this](const QUrl& url) { opened.push_back(url.toString()); });
    }
    // The destructor's body runs before the members are destroyed, so the opener is removed while
    // the vector it writes to still exists.
    ~AdDialogTest() override { SetWebPageOpener({}); }

    // The order matters: the first show reads m_variant to pick the picture, so a later change
    // would come too late for it.
    void ShowWithVariant(int variant) {
        dialog.m_variant = variant;
        dialog.show();
    }
    // EXPECT_NE reports a missing child but does not stop the test, so the caller still receives
    // the null pointer. The default type QWidget finds buttons and labels alike.
    template <typename T = QWidget> T* Child(const char* name) {
        T* child = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    std::vector<QString> opened;
    AdDialog dialog;
};

TEST_F(AdDialogTest, FirstShowDisplaysTheVariantPictureAndStartsTimer1) {
    for (const int variant : {0, 3}) {
        SCOPED_TRACE(variant);
        // The picture is picked on the first show, so each variant gets a dialog of its own
        // instead of the fixture's.
        AdDialog ad;
        ad.m_variant = variant;
        EXPECT_EQ(ad.ShownPicture(), AdPicture::None);
        ad.show();
        EXPECT_EQ(ad.ShownPicture(), PictureForVariant(variant));
        const QLabel* picture = ad.PictureControl();
        EXPECT_EQ(picture->geometry(), QRect(10, 10, 640, 360));
        EXPECT_EQ(picture->pixmap().toImage(),
                  AdvertisingPicture(PictureForVariant(variant)).toImage());
        EXPECT_TRUE(ad.Timer1().isActive());
        EXPECT_EQ(ad.Timer1().interval(), 9000);
        EXPECT_FALSE(ad.Timer2().isActive());
    }
}

TEST_F(AdDialogTest, TimersSwapToTheGeneralPictureThenHide) {
    ShowWithVariant(1);
    // Calling the handler stands for the 9000 ms running out. With the 10531 ms of timer 2 the
    // dialog stays up for 19531 ms in all if nobody closes it.
    dialog.OnTimer1();
    EXPECT_EQ(dialog.ShownPicture(), AdPicture::General);
    EXPECT_EQ(dialog.PictureControl()->pixmap().toImage(),
              AdvertisingPicture(AdPicture::General).toImage());
    EXPECT_FALSE(dialog.Timer1().isActive());
    EXPECT_TRUE(dialog.Timer2().isActive());
    EXPECT_EQ(dialog.Timer2().interval(), 10531);
    EXPECT_TRUE(dialog.isVisible());

    dialog.OnTimer2();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Timer2().isActive());
}

TEST_F(AdDialogTest, CancelHidesAtOnceAndTheTimersRunOnHarmlessly) {
    ShowWithVariant(2);
    QTest::mouseClick(Child<QPushButton>("cancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Cancel hides the dialog but leaves timer 1 running, so both handlers must also cope with a
    // hidden dialog. The calls below check that the picture swap does not bring it back and that
    // both timers end up stopped.
    EXPECT_TRUE(dialog.Timer1().isActive());

    dialog.OnTimer1();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.ShownPicture(), AdPicture::General);
    dialog.OnTimer2();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Timer1().isActive());
    EXPECT_FALSE(dialog.Timer2().isActive());
    EXPECT_TRUE(opened.empty());
}

// Enter hides the dialog wherever the focus is, and opens no page on the way.
TEST_F(AdDialogTest, EnterHidesTheDialog) {
    for (const char* target : {"", "makerLink", "store", "cancel"}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(target) + (key == Qt::Key_Enter ? " Enter" : " Return"));
            AdDialog ad;
            ad.show();
            // An empty target name stands for the dialog itself; the others are looked up by
            // object name.
            QWidget* receiver = *target ? ad.findChild<QWidget*>(target) : &ad;
            ASSERT_NE(receiver, nullptr);
            // Qt tells the main Return key from the Enter key of the number pad, which arrives
            // with the keypad modifier. Both have to hide the dialog, even when a link button
            // receives the key.
            QTest::keyClick(receiver, key,
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_FALSE(ad.isVisible());
        }
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(AdDialogTest, EachLinkOpensItsPageAndKeepsTheDialogOpen) {
    const std::pair<const char*, const char*> links[] = {
        {"makerLink", "https://www.korvex.example/"},
        {"store", "https://www.korvex.example/store"},
        {"socialIcon", "https://social.korvex.example/korvex"},
        {"channelIcon", "https://video.korvex.example/korvex"},
    };
    ShowWithVariant(4);
    for (const auto& [name, page] : links) {
        SCOPED_TRACE(name);
        // Clearing the record first lets the comparison prove that one click opens exactly one
        // page.
        opened.clear();
        QTest::mouseClick(Child(name), Qt::LeftButton);
        EXPECT_EQ(opened, std::vector<QString>{QString::fromLatin1(page)});
        EXPECT_TRUE(dialog.isVisible());
    }
    EXPECT_EQ(Child<QPushButton>("makerLink")->text(), QStringLiteral("www.korvex.example"));
    EXPECT_EQ(Child<QPushButton>("store")->text(), QStringLiteral("Browse Online Store"));
}

TEST_F(AdDialogTest, IconsUseTheMainWindowPicturesAndIgnoreOtherButtons) {
    ShowWithVariant(4);
    auto* social = Child<QLabel>("socialIcon");
    auto* channel = Child<QLabel>("channelIcon");
    EXPECT_EQ(social->pixmap().toImage(), GroupIconPicture().toImage());
    EXPECT_EQ(channel->pixmap().toImage(), ChannelIconPicture().toImage());
    QTest::mouseClick(social, Qt::RightButton);
    // A press that ends outside the icon is no click.
    QTest::mousePress(channel, Qt::LeftButton);
    // The release position is relative to the icon, so (-5, -5) lies just outside its top left
    // corner.
    QTest::mouseRelease(channel, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_TRUE(opened.empty());
}

TEST_F(AdDialogTest, LaysOutTheTemplateAroundThePicture) {
    const DialogUnits units(DialogUnits::DialogFont());
    EXPECT_EQ(dialog.windowTitle(),
              QStringLiteral("How you can support development of this NDI software..."));
    EXPECT_FALSE(dialog.isModal());
    // These are lower bounds because the template is measured in dialog units, which follow the
    // font, while the picture has a fixed size in pixels. Its right and bottom edges lie at 650
    // and 370, and the dialog has to hold those too.
    EXPECT_GE(dialog.width(), units.X(441));
    EXPECT_GE(dialog.height(), units.Y(266));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    ShowWithVariant(0);
    const QRect picture = dialog.PictureControl()->geometry();
    for (const char* name : {"makerLink", "store", "socialIcon", "channelIcon", "cancel"}) {
        SCOPED_TRACE(name);
        const QRect place = Child(name)->geometry();
        EXPECT_TRUE(dialog.rect().contains(place));
        EXPECT_FALSE(place.intersects(picture));
    }
    EXPECT_TRUE(dialog.rect().contains(picture));
    // This check means something only after the show above, since a child of a hidden window
    // counts as not visible in any case.
    EXPECT_FALSE(Child("ok")->isVisible());
}

} // namespace
} // namespace tessaly::meter
