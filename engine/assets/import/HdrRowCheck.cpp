// The walk over an HDR file's run-length rows.
#include "engine/assets/import/HdrRowCheck.h"

namespace halvek {

std::string hdrRowProblem(std::FILE* file, std::uint64_t fileBytes, std::uint64_t dataOffset, std::uint32_t width,
                          std::uint32_t height) {
    // Rows of other widths are stored flat, which the size bound covers.
    if (width < 8 || width >= 32768) return {};
    // The starting position is saved so that every return can put the file back where it was.
    const long start = std::ftell(file);
    std::fseek(file, static_cast<long>(dataOffset), SEEK_SET);
    std::uint64_t at = dataOffset;
    const std::string endsEarly = "HDR pixel data ends early";
    std::string problem;
    // Each byte read advances `at`, so `at` is always the file offset of the next byte.
    auto next = [&]() -> int {
        ++at;
        return getc_unlocked(file);
    };
    for (std::uint32_t row = 0; row < height && problem.empty(); ++row) {
        const int c1 = next(), c2 = next(), high = next();
        if (high == EOF) {
            problem = endsEarly;
        } else if (c1 != 2 || c2 != 2 || (high & 0x80) != 0) {
            // Not a run-length row: the decoder reads the whole image flat from here.
            if (at - 3 + std::uint64_t{4} * width * height > fileBytes) problem = endsEarly;
            break;
        } else {
            const int low = next();
            if (low == EOF) {
                problem = endsEarly;
            } else if ((static_cast<std::uint32_t>(high) << 8 | static_cast<std::uint32_t>(low)) != width) {
                break;  // the decoder refuses the row length itself
            }
        }
        for (int channel = 0; channel < 4 && problem.empty(); ++channel) {
            std::uint32_t done = 0;
            while (done < width) {
                const int count = next();
                if (count == EOF) {
                    problem = endsEarly;
                    break;
                }
                if (count == 0) {
                    problem = "HDR row " + std::to_string(row) + " holds a run of length 0";
                    break;
                }
                // n is the number of pixels the count covers: count - 128 for a run, count itself
                // for a literal.
                const auto n = static_cast<std::uint32_t>(count > 128 ? count - 128 : count);
                if (n > width - done) {  // refused by the decoder
                    // The decoder rejects this itself with its own message, so no problem is
                    // reported here.
                    std::fseek(file, start, SEEK_SET);
                    return {};
                }
                // A run stores one value for all its pixels; a literal stores one value per pixel.
                const std::uint32_t stored = count > 128 ? 1 : n;
                // The bytes a packet needs are checked against the file size before they are
                // skipped. For example, at 100 with fileBytes 103, a literal of 5 ends early.
                if (at + stored > fileBytes) {
                    problem = endsEarly;
                    break;
                }
                for (std::uint32_t i = 0; i < stored; ++i) next();
                done += n;
            }
        }
    }
    std::fseek(file, start, SEEK_SET);
    return problem;
}

} // namespace halvek
