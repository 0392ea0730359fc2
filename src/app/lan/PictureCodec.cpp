/*
 * Passes a picture box's encoded bytes to the Base64 routines without copying them first.
 */
#include "app/lan/PictureCodec.h"

#include <string_view>

#include "app/widgets/PictureBox.h"
#include "core/Codec.h"

namespace {
std::string_view Bytes(const TPictureBox& box) {
    const QByteArray& bytes = box.EncodedBytes();
    // Borrows the box's buffer, so it must not outlive that picture.
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}
}  // namespace

std::string PictureBase64Wrapped(const TPictureBox& box) {
    return vantor::Base64Wrapped(Bytes(box));
}

std::string PictureBase64Flat(const TPictureBox& box) {
    return vantor::Base64Flat(Bytes(box));
}
