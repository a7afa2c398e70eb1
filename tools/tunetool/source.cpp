#include "tools/tunetool/source.h"

#include "tools/tunetool/cli.h"

namespace tunetool {

Source LoadImageSource(const std::string &path, ImageFormat format) {
    Source source{path, ReadFileBytes(path)};
    const std::size_t size = source.image.size();
    const std::string what = std::string(ImageFormatName(format)) + " image";
    if (size == 0) InputError(path, "empty file, not a " + what);
    if (size < HeaderSize(format))
        InputError(path, "truncated header: " + std::to_string(size) + " bytes, a " + what + " needs at least " +
                             std::to_string(HeaderSize(format)));
    if (size > MaxImageSize(format))
        InputError(path, "too large: " + std::to_string(size) + " bytes, a " + what + " holds at most " +
                             std::to_string(MaxImageSize(format)));
    return source;
}

}  // namespace tunetool
