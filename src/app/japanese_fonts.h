// The window's fonts: the Japanese Gothic face it was drawn with, and the application's UI font.
#pragma once

#include <QFont>
#include <QString>

class QApplication;

namespace vantrel {

// "ＭＳ ゴシック": full-width ＭＳ, one ASCII space, katakana ゴシック.
inline const QString kGothicFamily = QStringLiteral("\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF");

// The window's default font: a proportional Japanese Gothic, as a Japanese desktop's UI font is.
inline const QString kDefaultUiFamily = QStringLiteral("IPAPGothic");

// Where the Windows face is missing, Qt is told to use IPAGothic, then Noto Sans CJK JP, for it.
// Call once before the window is built; calling again adds nothing.
void installJapaneseFontSubstitutions();

// The Gothic face at the given size, regular, without italic, underline or strike-out.
QFont gothicFont(qreal points);

// Makes a Japanese UI font (IPAPGothic 9 pt, else Noto Sans CJK JP) the application's font, so
// the menus, which are windows of their own, and every control without a font of its own use it.
void applyApplicationFont(QApplication& app);

} // namespace vantrel
