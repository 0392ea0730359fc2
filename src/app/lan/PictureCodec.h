#pragma once
// A picture box's picture as Base64, in the format it was loaded in (JPEG data or a BMP file), sent bare.
#include <string>

class TPictureBox;

// CR LF after every 76 characters, the last full line included.
std::string PictureBase64Wrapped(const TPictureBox& box);
// The same on one line.
std::string PictureBase64Flat(const TPictureBox& box);
