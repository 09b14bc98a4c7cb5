// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/about_dlg.h"

#include "meter/ui/dialog_units.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tessaly::meter {
namespace {

// Exercises the about box from its version line to the way it closes. The line is built from the
// program version, the runtime's own text and an optional runtime name, first as a plain function
// and then through a real dialog's label. Further tests measure the laid-out dialog with a long
// version and close it with the mouse and with the keyboard. The tests share no state: a dialog is
// built afresh wherever one is needed.
TEST(AboutVersionLineTest, TakesTheRuntimeTextAfterItsLastBlank) {
    struct Case {
        const char* program;
        const char* runtime;
        const char* line;
    };
    // The number is whatever follows the last blank, so "two  blanks" yields "blanks" and a text
    // without a blank is taken whole. An empty or null runtime still gives a complete line, with
    // nothing after the second "v".
    const Case cases[] = {
        {"1.2.0.4", "Tessaly runtime 2024-03-01 5.5.3", "Tessaly v1.2.0.4, NDI\u00AE v5.5.3, x64"},
        {"1.2.0.4", "5.5.3", "Tessaly v1.2.0.4, NDI\u00AE v5.5.3, x64"},
        {"1.2.0.4", "two  blanks", "Tessaly v1.2.0.4, NDI\u00AE vblanks, x64"},
        {"1.2.0.4", "", "Tessaly v1.2.0.4, NDI\u00AE v, x64"},
        {"1.2.0.4", nullptr, "Tessaly v1.2.0.4, NDI\u00AE v, x64"},
        {"", "5.5.3", "Tessaly v, NDI\u00AE v5.5.3, x64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime ? c.runtime : "(null)");
        EXPECT_EQ(AboutVersionLine(c.program, c.runtime), c.line);
    }
    // Which runtime answers is named after its version.
    EXPECT_EQ(AboutVersionLine("0.1.0", "NDI SDK LINUX 6.0.1.0", "vendor"),
              "Tessaly v0.1.0, NDI\u00AE v6.0.1.0 (vendor), x64");
    EXPECT_EQ(AboutVersionLine("0.1.0", "Tessaly NDI runtime 0.1.0", "own"),
              "Tessaly v0.1.0, NDI\u00AE v0.1.0 (own), x64");
}

TEST(AboutDlgTest, ShowsTheVersionLineAndTheTemplateTexts) {
    CAboutDlg dialog(QStringLiteral("1.2.0.4"), "runtime 5.5.3");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About NDI\u00AE Velmora Meter "));
    EXPECT_EQ(dialog.m_versionText, QStringLiteral("1.2.0.4"));
    EXPECT_EQ(dialog.VersionLabel()->text(),
              QStringLiteral("Tessaly v1.2.0.4, NDI\u00AE v5.5.3, x64"));
    EXPECT_EQ(dialog.MakerLabel()->text(), QStringLiteral("KORVEX Computer Services"));
    EXPECT_EQ(dialog.LogoLabel()->pixmap().size(), QSize(64, 48));
    EXPECT_TRUE(dialog.OkButton()->isDefault());
}

TEST(AboutDlgTest, LaysOutTheTemplateWithEveryTextReadable) {
    // A version with many digits makes the line long, so the width check further down has
    // something to catch.
    CAboutDlg dialog(QStringLiteral("10.20.300.4000"), "runtime 10.11.12");
    const DialogUnits units(DialogUnits::DialogFont());
    EXPECT_EQ(dialog.size(), QSize(units.X(265), units.Y(44)));
    // Equal minimum and maximum sizes mean that the operator cannot resize the box.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        SCOPED_TRACE(child->objectName().toStdString());
        EXPECT_TRUE(dialog.rect().contains(child->geometry()));
    }
    for (QLabel* label : {dialog.VersionLabel(), dialog.MakerLabel()}) {
        SCOPED_TRACE(label->text().toStdString());
        // A QLabel clips text that does not fit without reporting it, so the text is measured in
        // the label's own font.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        EXPECT_LE(label->fontMetrics().height(), label->height());
    }
}

TEST(AboutDlgTest, OkAndEnterCloseTheBoxAsAccepted) {
    for (const bool useEnter : {false, true}) {
        SCOPED_TRACE(useEnter ? "Enter" : "OK");
        CAboutDlg dialog(QStringLiteral("1.0"), nullptr);
        dialog.show();
        // The key goes to the dialog itself, not to the button, so this path relies on OK being
        // the default button.
        if (useEnter)
            QTest::keyClick(&dialog, Qt::Key_Return);
        else
            QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

} // namespace
} // namespace tessaly::meter
