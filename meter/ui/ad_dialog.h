// SPDX-License-Identifier: Apache-2.0
// AdDialog: the modeless support dialog shown once beside the main window at start-up,
// with pictures of the maker's products and buttons that open the maker's web pages.
// It hides itself after about 19.5 seconds or when the operator closes it.
#pragma once

#include "draw/pictures_ad.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <functional>

class QPushButton;

namespace tessaly::meter {

inline constexpr char kMakerWebPage[] = "https://www.korvex.example/";
inline constexpr char kMakerStorePage[] = "https://www.korvex.example/store";
inline constexpr char kMakerSocialPage[] = "https://social.korvex.example/korvex";
inline constexpr char kMakerChannelPage[] = "https://video.korvex.example/korvex";

// Every web page the meter opens goes through OpenWebPage, so that tests can record the
// pages instead of starting a browser. The result is ignored, as nothing can be done.
using WebPageOpener = std::function<void(const QUrl&)>;
void OpenWebPage(const QUrl& url);
void SetWebPageOpener(WebPageOpener opener); // empty: the desktop's browser again

// The first picture for a variant number: 0/5 A, 1/6 B, 2/7 C, anything else general.
AdPicture PictureForVariant(int variant);

// A picture control that reports a left click, like a clickable bitmap static.
class ClickablePicture : public QLabel {
public:
    explicit ClickablePicture(QWidget* parent = nullptr) : QLabel(parent) {}
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

class AdDialog : public QDialog {
public:
    static constexpr int kPictureSwapMs = 9000;
    static constexpr int kHideMs = 10531;

    explicit AdDialog(QWidget* parent = nullptr);

    int m_variant = 0; // 0..9, set before the dialog is first shown

    // Dialog start (also run by the first show): picks and shows the first picture and
    // starts timer 1. Later calls do nothing.
    void Start();

    void OnTimer1(); // general picture, then timer 2
    void OnTimer2(); // hide

    AdPicture ShownPicture() const { return m_shown; }
    const QTimer& Timer1() const { return m_timer1; }
    const QTimer& Timer2() const { return m_timer2; }
    QLabel* PictureControl() const { return m_picture; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowPicture(AdPicture which);

    QPixmap m_generalPicture;
    QPixmap m_variantPicture;
    QLabel* m_picture;
    QPushButton* m_ok;
    QTimer m_timer1;
    QTimer m_timer2;
    AdPicture m_shown = AdPicture::None;
    bool m_started = false;
};

} // namespace tessaly::meter
