#pragma once

#include <cstdint>

namespace platform {

// How much of a file an MP4 reader can be given when the file may have been cut off. A cut inside
// the media data leaves whole samples a reader can use; a cut inside any other box (a fragment's
// header, an index) leaves a box a reader refuses outright, so the file is read as ending where
// that box begins: every fragment before the cut is there.
class MP4WholeBoxes {
public:
    // The bytes of the file at `descriptor` (`size` bytes) a reader should see: `size` for a file
    // that is no MP4 or whose last box is whole or is media data, else where its last box begins.
    // Read errors leave the file as it is, for the reader to report.
    static std::uint64_t readableSize(int descriptor, std::uint64_t size);
};

} // namespace platform
