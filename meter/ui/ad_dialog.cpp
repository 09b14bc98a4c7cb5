// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/ad_dialog.h"

#include "meter/ui/dialog_units.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>

namespace tessaly::meter {
namespace {

// Runs a dialog that shows one picture, swaps it for the general one and then hides itself, and
// opens web pages through a function that can be replaced. The first show calls Start, which loads
// the pictures and starts timer 1; its timeout swaps the picture and starts timer 2, whose timeout
// hides the dialog. Buttons and clickable pictures alike go through OpenWebPage. The opener is one
// static shared by the whole program, empty until SetWebPageOpener fills it.
WebPageOpener& Opener() {
    static WebPageOpener opener;
    return opener;
}

} // namespace

// The opener is looked up at each call, so one set later also serves the links that are already
// connected.
void OpenWebPage(const QUrl& url) {
    if (Opener()) {
        Opener()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void SetWebPageOpener(WebPageOpener opener) {
    Opener() = std::move(opener);
}

// Of the variants 0 to 9, the numbers 3, 4, 8 and 9 reach the default, so for them the swap by
// timer 1 changes nothing visible.
AdPicture PictureForVariant(int variant) {
    switch (variant) {
    case 0:
    case 5:
        return AdPicture::VariantA;
    case 1:
    case 6:
        return AdPicture::VariantB;
    case 2:
    case 7:
        return AdPicture::VariantC;
    default:
        return AdPicture::General;
    }
}

void ClickablePicture::mousePressEvent(QMouseEvent* event) {
    // A press of another button clears the mark, so a right press while the left button is held
    // cancels the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a press and a release on the picture, as with a button.
void ClickablePicture::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press even when the pointer has left it,
    // hence the test of the position: dragging off the picture cancels the click.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Calling an empty std::function throws, so a picture without a handler has to be skipped
    // here.
    if (clicked && onClick) onClick();
}

AdDialog::AdDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("How you can support development of this NDI software..."));
    setModal(false);
    setFont(DialogUnits::DialogFont());
    // The picture is placed in pixels, the controls in dialog units; the template leaves
    // room below the picture only for dialog units at least as large as the classic ones.
    const DialogUnits fontUnits(font());
    const DialogUnits units(std::max(fontUnits.BaseX(), DialogUnits::kClassicBaseX),
                            std::max(fontUnits.BaseY(), DialogUnits::kClassicBaseY));
    setFixedSize(units.X(441), units.Y(266));

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_picture->move(10, 10);

    auto* makerLink = new QPushButton(QStringLiteral("www.korvex.example"), this);
    makerLink->setObjectName(QStringLiteral("makerLink"));
    makerLink->setGeometry(units.Rect(7, 245, 136, 14));
    connect(makerLink, &QPushButton::clicked, this,
            [] { OpenWebPage(QUrl(QString::fromLatin1(kMakerWebPage))); });

    auto* store = new QPushButton(QStringLiteral("Browse Online Store"), this);
    store->setObjectName(QStringLiteral("store"));
    store->setGeometry(units.Rect(156, 245, 136, 14));
    connect(store, &QPushButton::clicked, this,
            [] { OpenWebPage(QUrl(QString::fromLatin1(kMakerStorePage))); });

    // The icon controls take their pictures' size, as bitmap statics do.
    auto addIcon = [&](const char* name, const QPixmap& picture, QRect place, const char* page) {
        auto* icon = new ClickablePicture(this);
        icon->setObjectName(QString::fromLatin1(name));
        icon->setPixmap(picture);
        icon->setCursor(Qt::PointingHandCursor);
        icon->setGeometry(QRect(place.topLeft(), picture.size()));
        // The handler outlives the constructor, so it copies the pointer instead of referring to
        // the parameter. The page text itself must have static storage, as the constants passed
        // below do.
        icon->onClick = [page] { OpenWebPage(QUrl(QString::fromLatin1(page))); };
    };
    addIcon("socialIcon", GroupIconPicture(), units.Rect(304, 243, 25, 18), kMakerSocialPage);
    addIcon("channelIcon", ChannelIconPicture(), units.Rect(331, 243, 25, 18), kMakerChannelPage);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setGeometry(units.Rect(384, 245, 50, 14));
    connect(cancel, &QPushButton::clicked, this, &QWidget::hide);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setGeometry(units.Rect(358, 245, 16, 14));
    m_ok->setDefault(true);
    // click() works on a hidden button as long as it is enabled, and keyPressEvent relies on that.
    m_ok->hide();
    connect(m_ok, &QPushButton::clicked, this, &QWidget::hide);

    // Enter belongs to the hidden OK wherever the focus is, so no visible button may take
    // it over when it gets the focus.
    for (QPushButton* button : {makerLink, store, cancel})
        button->setAutoDefault(false);

    // Qt's default coarse timers may be off by 5 percent, which is 450 ms for the 9000 ms swap.
    m_timer1.setTimerType(Qt::PreciseTimer);
    m_timer2.setTimerType(Qt::PreciseTimer);
    m_timer1.setInterval(kPictureSwapMs);
    m_timer2.setInterval(kHideMs);
    connect(&m_timer1, &QTimer::timeout, this, &AdDialog::OnTimer1);
    connect(&m_timer2, &QTimer::timeout, this, &AdDialog::OnTimer2);
}

void AdDialog::Start() {
    // Every later show comes through here too; without this test it would bring back the first
    // picture and restart the 9 seconds.
    if (m_started) return;
    m_started = true;
    // The general picture is loaded whatever the variant, because OnTimer1 shows it later.
    m_generalPicture = AdvertisingPicture(AdPicture::General);
    const AdPicture first = PictureForVariant(m_variant);
    if (first != AdPicture::General) m_variantPicture = AdvertisingPicture(first);
    ShowPicture(first);
    m_timer1.start();
}

void AdDialog::OnTimer1() {
    ShowPicture(AdPicture::General);
    // These timers repeat until stopped. If timer 1 kept running, it would restart timer 2 every
    // 9000 ms, before its 10531 ms are over, and the dialog would never hide itself.
    m_timer1.stop();
    m_timer2.start();
}

void AdDialog::OnTimer2() {
    hide();
    m_timer2.stop();
}

void AdDialog::ShowPicture(AdPicture which) {
    // Any value other than General selects the variant picture, so Start has to load that one
    // before it calls this.
    const QPixmap& picture = which == AdPicture::General ? m_generalPicture : m_variantPicture;
    m_picture->setPixmap(picture);
    m_picture->resize(picture.size());
    m_shown = which;
}

void AdDialog::showEvent(QShowEvent* event) {
    Start();
    QDialog::showEvent(event);
}

void AdDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier; masking it out makes both Enter keys
    // count, while Ctrl+Enter still goes to QDialog.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        m_ok->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tessaly::meter
