#pragma once
// Pictures of the simulated terminal: checking what a console uploads, drawing what the camera "takes".
#include <string>
#include <string_view>

namespace vantor::sim {

// Base64 text (line breaks allowed) of a JPEG, BMP or PNG picture: the decoded bytes and a file extension
// ("jpg", "bmp", "png"). False with a readable reason when it is not Base64 or not a picture, or when the
// picture is larger than maxBytes or maxWidth x maxHeight (0: no bound).
bool DecodePicture(std::string_view base64, std::size_t maxBytes, int maxWidth, int maxHeight,
                   std::string& bytes, std::string& ext, std::string& error);

// A JPEG card with a coloured band, a title and a second line (the name and the time). Text is drawn only
// where fonts are available (a QGuiApplication exists); otherwise the card carries the band alone.
// `face`, when it holds a picture, fills the card's left half.
std::string DrawCard(const std::string& title, const std::string& line2, std::string_view face,
                     unsigned colourSeed);

}  // namespace vantor::sim
