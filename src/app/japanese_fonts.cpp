// Font substitution for the Windows Gothic face, and the application's Japanese UI font.
#include "app/japanese_fonts.h"

#include <QApplication>
#include <QStringList>

namespace vantrel {

void installJapaneseFontSubstitutions() {
    QFont::insertSubstitutions(kGothicFamily,
                               {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")});
}

QFont gothicFont(qreal points) {
    QFont font(kGothicFamily);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

void applyApplicationFont(QApplication& app) {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    // Without Noto, Qt tries the next family before its generic fallback (DejaVu has no kana).
    font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAGothic")});
    font.setPointSizeF(9);
    app.setFont(font);
}

} // namespace vantrel
