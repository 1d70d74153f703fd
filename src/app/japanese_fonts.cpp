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
    // IPAPGothic's line (13 px at 9 pt) fits the 18-pixel text boxes with room for the accents
    // above and the descenders below; Noto Sans CJK JP reserves so much above the letters (a
    // 17-pixel line) that a centred line loses the bottoms of g, j, p, q and y in those boxes.
    // Noto stays as the fallback, so that the menus still show Japanese without the IPA fonts.
    QFont font(kDefaultUiFamily);
    font.setFamilies({kDefaultUiFamily, QStringLiteral("Noto Sans CJK JP")});
    font.setPointSizeF(9);
    app.setFont(font);
}

} // namespace vantrel
