/*
 * Builds JPEG, GIF, BMP and PNG files as strings in memory, with the width and height in their
 * headers taken straight from the caller. Small helpers turn numbers, JPEG segments and PNG chunks
 * into bytes, which the writers join in file order and hand to write_file(). The JPEG, GIF and BMP
 * data does not grow with the declared size, while the PNG holds compressed zeros for every row.
 */
#include "test_support/picture_bombs.h"

#include <zlib.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sv::test {
namespace fs = std::filesystem;

namespace {

// Most significant byte first: 300 gives 01 2c. Higher bits are cut off.
std::string be16(std::uint32_t v) {
    return {static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

std::string be32(std::uint32_t v) {
    return be16(v >> 16) + be16(v & 0xffff);
}

std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
}

// A JPEG marker segment: marker, length, payload.
std::string segment(int marker, const std::string& payload) {
    // The length counts its own two bytes but not the marker: a 65-byte payload is written as 67.
    return bytes({0xff, marker}) + be16(static_cast<std::uint32_t>(payload.size() + 2)) + payload;
}

void write_file(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string png_chunk(const std::string& type, const std::string& data) {
    // The checksum covers type and data, while the length in front counts the data alone.
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// Bytes of the image data before compression: each row of each pass is a
// filter byte and its packed 1-bit pixels.
std::uint64_t png_data_size(std::uint32_t width, std::uint32_t height, bool interlaced) {
    // Pixels are rounded up to whole bytes: 9 pixels take 1 + 2 = 3 bytes.
    const auto row = [](std::uint64_t pixels) { return 1 + (pixels + 7) / 8; };
    if (!interlaced) return height * row(width);
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
    };
    // The seven Adam7 passes: first column and row, then the step between columns and between
    // rows.
    constexpr std::array<Pass, 7> passes = {
        {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    std::uint64_t total = 0;
    for (const Pass& p : passes) {
        // Rounds up, so width 10 in the second pass gives (10 - 4 + 7) / 8 = 1 column. The
        // comparison keeps the unsigned subtraction from wrapping when the picture is too narrow
        // for the pass.
        const std::uint64_t columns = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        const std::uint64_t rows = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        // A pass without columns has no rows in the data either, not even their filter bytes.
        if (columns > 0) total += rows * row(columns);
    }
    return total;
}

}  // namespace

void write_declared_jpeg(const fs::path& path, std::uint16_t width, std::uint16_t height, bool progressive) {
    std::string data = bytes({0xff, 0xd8});
    // One byte for table 0 with 8-bit entries, then its 64 entries, all 1.
    data += segment(0xdb, std::string(1, '\0') + std::string(64, '\x01'));
    // Y sampled 2x2, Cb and Cr 1x1, all with table 0.
    data += segment(progressive ? 0xc2 : 0xc0,
                    bytes({8}) + be16(height) + be16(width) + bytes({3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0}));
    // DC and AC tables with one code each.
    const std::string one_code = bytes({1}) + std::string(15, '\0') + bytes({0});
    data += segment(0xc4, bytes({0x00}) + one_code);
    data += segment(0xc4, bytes({0x10}) + one_code);
    // A first progressive scan holds the DC coefficients only.
    data += segment(0xda, bytes({3, 1, 0, 2, 0, 3, 0, 0, progressive ? 0 : 63, 0}));
    // The single code in each table is one 0 bit standing for symbol 0, so these zeros decode as
    // valid, empty blocks until they run out.
    data += std::string(400, '\0');
    data += bytes({0xff, 0xd9});
    write_file(path, data);
}

void write_declared_gif(const fs::path& path, std::uint16_t width, std::uint16_t height) {
    std::string data = "GIF89a" + le16(1) + le16(1) + bytes({0, 0, 0});
    // The frame, with a local table of two colours.
    data += "," + le16(0) + le16(0) + le16(width) + le16(height) + bytes({0x80, 0, 0, 0, 255, 255, 255});
    // A single data block of two bytes, the zero length that ends the blocks, and the trailer,
    // whatever size the frame declares.
    data += bytes({2, 2, 0x4c, 0x01, 0, ';'});
    write_file(path, data);
}

void write_declared_bmp(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
    const auto le32 = [](std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); };
    const bool paletted = bits == 8;
    const std::string palette(paletted ? 256 * 4 : 0, '\0');
    const std::string pixels = paletted ? bytes({0, 1}) : bytes({0});  // end of bitmap, or one byte
    // The file header takes 14 bytes and the information header 40. With the palette of 1024 bytes
    // the pixels start at 1078, and two bytes of data make a file of 1080.
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
    std::string data = "BM" + le32(offset + static_cast<std::uint32_t>(pixels.size())) + le32(0) + le32(offset);
    // Header size, width, height, one plane, bits, RLE8 or none, data size,
    // resolution, colours used and important.
    data += le32(40) + le32(width) + le32(height) + le16(1) + le16(bits) + le32(paletted ? 1 : 0) +
            le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(paletted ? 256 : 0) +
            le32(0);
    write_file(path, data + palette + pixels);
}

void write_blank_png(const fs::path& path, std::uint32_t width, std::uint32_t height, bool interlaced) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("zlib");
    const std::string zeros(1 << 20, '\0');
    std::string compressed;
    std::string buffer(1 << 16, '\0');
    std::uint64_t left = png_data_size(width, height, interlaced);
    int status = Z_OK;
    // Feeds the same block of zeros again and again, so the raw data never has to be in memory as
    // a whole. The body runs at least once, which lets even empty data finish its stream.
    do {
        const std::uint64_t n = left < zeros.size() ? left : zeros.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(n);
        left -= n;
        // Depends on `left` having been lowered already: the last piece must carry Z_FINISH, or
        // the stream would stay without its end.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&z, flush);
            // A completely filled buffer may mean that more output is waiting, so deflate() is
            // called until it leaves room.
            compressed.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("zlib did not finish");

    // Bit depth 1 and colour type 0 (grey), the standard compression and filter methods, then the
    // interlace flag.
    const std::string header = be32(width) + be32(height) + bytes({1, 0, 0, 0, interlaced ? 1 : 0});
    write_file(path, "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", compressed) +
                         png_chunk("IEND", ""));
}

}  // namespace sv::test
