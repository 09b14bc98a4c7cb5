// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/about_dlg.h"

#include "draw/pictures_ad.h"
#include "meter/ui/dialog_units.h"
#include "platform/ndi/registry.h"

#include <QLabel>
#include <QPushButton>

namespace tessaly::meter {

// Builds the line of version text and the fixed-size box that shows it. The constructor hands the
// program's version and the runtime's raw text to AboutVersionLine, which has RuntimeVersionPart
// cut the raw text down, and then adds the registry note if there is one. The controls are
// children of the dialog, so Qt deletes them with it.
std::string RuntimeVersionPart(const char* runtimeVersion) {
    if (runtimeVersion == nullptr) return {};
    const std::string_view text(runtimeVersion);
    // The last blank counts: "lib x 2.3" gives "2.3", and a text that ends in a blank gives an
    // empty part.
    const size_t blank = text.rfind(' ');
    return std::string(blank == std::string_view::npos ? text : text.substr(blank + 1));
}

std::string AboutVersionLine(std::string_view programVersion, const char* runtimeVersion,
                             const char* runtimeKind) {
    std::string line = "Tessaly v";
    line += programVersion;
    line += ", NDI\u00AE v";
    line += RuntimeVersionPart(runtimeVersion);
    // Null and empty both leave the brackets out. Program "1.0", runtime "x 2.3" and kind "own"
    // give "Tessaly v1.0, NDI® v2.3 (own), x64".
    if (runtimeKind && *runtimeKind) {
        line += " (";
        line += runtimeKind;
        line += ")";
    }
    line += ", x64";
    return line;
}

CAboutDlg::CAboutDlg(const QString& versionText, const char* runtimeVersion, QWidget* parent,
                     const char* runtimeKind)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_versionText(versionText) {
    setWindowTitle(QStringLiteral("About NDI\u00AE Velmora Meter "));
    setFont(DialogUnits::DialogFont());
    // The units are made from the font set just above; with the two lines swapped, the layout
    // would follow the inherited font instead.
    const DialogUnits units(font());
    setFixedSize(units.X(265), units.Y(44));

    // A picture control takes the size of its picture, as the template's bitmap static does.
    const QPixmap logo = MakerLogoPicture();
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setPixmap(logo);
    // Only the top left corner of the unit rectangle is used; its size of 43 by 30 gives way to
    // the picture's own.
    m_logo->setGeometry(QRect(units.Rect(5, 7, 43, 30).topLeft(), logo.size()));

    std::string versionLine =
        AboutVersionLine(versionText.toStdString(), runtimeVersion, runtimeKind);
    // Why this machine's sources may be missing, when the runtime could not use its folder.
    if (const std::string note = ndi::RegistryFolderNote(); !note.empty())
        versionLine += " (" + note + ")";
    m_versionLabel = new QLabel(QString::fromStdString(versionLine), this);
    m_versionLabel->setObjectName(QStringLiteral("versionText"));
    m_versionLabel->setWordWrap(false);
    m_versionLabel->setGeometry(units.Rect(54, 10, 204, 8));

    m_makerLabel = new QLabel(QStringLiteral("KORVEX Computer Services"), this);
    m_makerLabel->setObjectName(QStringLiteral("makerLine"));
    m_makerLabel->setGeometry(units.Rect(54, 22, 100, 8));

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setDefault(true);
    m_ok->setGeometry(units.Rect(220, 23, 38, 14));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tessaly::meter
