#pragma once
// The cloud page's two working files in the current folder: the picture "照片注册" sends and the
// conversion "调整照片大小" makes. Names are matched without regard to letter case.
#include <string>

namespace vantor::cloudpage {

// The whole of "Photo2.jpg" as bytes. False with a readable `error` when it cannot be read.
bool ReadPhoto2(std::string& bytes, std::string& error);

// Turns "photo.bmp" (format told by content) into "photo2.jpg" of exactly 640 x 480 (landscape) or
// 480 x 640 (portrait or square), nearest neighbour, proportions not kept. An earlier "photo2.jpg" is
// replaced only by a complete new one. False with a readable `error` on any failure.
bool ResizeToPhoto2(std::string& error);

}  // namespace vantor::cloudpage
