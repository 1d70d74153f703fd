// The window's places and sizes are kept in twips, as its layout was drawn; this turns them into
// pixels.
#pragma once

namespace vantrel {

// The layout was drawn at 96 dpi, where a pixel is 15 twips (1440 twips to the inch).
inline constexpr int kTwipsPerPixel = 15;

// Rounds to the nearest pixel, halves away from zero; every value of our layout divides evenly.
constexpr int twipsToPixels(int twips) {
    return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                      : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

} // namespace vantrel
