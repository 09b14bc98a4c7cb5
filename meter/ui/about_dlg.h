// SPDX-License-Identifier: Apache-2.0
// CAboutDlg: the About box of the main window's system menu. It shows the program's
// version and the network runtime's version on one line.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;

namespace tessaly::meter {

// The part of the runtime's version text after its last blank; the whole text when it
// has no blank; empty when there is no text.
std::string RuntimeVersionPart(const char* runtimeVersion);

// "Tessaly v<program>, NDI® v<runtime part>, x64" (UTF-8); with a runtime kind ("own" or
// "vendor"), the runtime part is followed by it in brackets.
std::string AboutVersionLine(std::string_view programVersion, const char* runtimeVersion,
                             const char* runtimeKind = nullptr);

class CAboutDlg : public QDialog {
public:
    // runtimeVersion: the text of NDIlib_version(), which may be null; runtimeKind: which
    // runtime that is, or null.
    CAboutDlg(const QString& versionText, const char* runtimeVersion, QWidget* parent = nullptr,
              const char* runtimeKind = nullptr);

    const QString m_versionText;

    QLabel* VersionLabel() const { return m_versionLabel; }
    QLabel* MakerLabel() const { return m_makerLabel; }
    QLabel* LogoLabel() const { return m_logo; }
    QPushButton* OkButton() const { return m_ok; }

private:
    QLabel* m_logo;
    QLabel* m_versionLabel;
    QLabel* m_makerLabel;
    QPushButton* m_ok;
};

} // namespace tessaly::meter
