#include "test_support/video_bombs.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/child_process.h"
#include "test_support/picture_bombs.h"
#include "test_support/temp_dir.h"

namespace sv::test {
namespace fs = std::filesystem;

namespace {

bool run_ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-v", "error", "-y", "-nostdin"});
    ChildOptions options;
    options.standard_output = ChildOutput::discard;
    options.time_limit = std::chrono::seconds(60);
    return run_child("/usr/bin/ffmpeg", arguments, options).succeeded();
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads and writes the bits of a NAL unit's payload (emulation prevention
// already taken out).
struct BitReader {
    const std::string& bytes;
    std::size_t pos = 0;  // in bits
    bool failed = false;

    std::uint32_t bit() {
        if (pos >= bytes.size() * 8) {
            failed = true;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[pos / 8]);
        const std::uint32_t value = (byte >> (7 - pos % 8)) & 1u;
        ++pos;
        return value;
    }
    std::uint32_t bits(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) value = (value << 1) | bit();
        return value;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (!failed && bit() == 0) ++zeros;
        if (zeros > 31) failed = true;
        return failed ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }
};

struct BitWriter {
    std::string bytes;
    int used = 8;  // bits used in the last byte

    void bit(std::uint32_t value) {
        if (used == 8) {
            bytes.push_back('\0');
            used = 0;
        }
        if (value) bytes.back() = static_cast<char>(static_cast<unsigned char>(bytes.back()) | (0x80u >> used));
        ++used;
    }
    void bits(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    void ue(std::uint32_t value) {
        const std::uint64_t v = static_cast<std::uint64_t>(value) + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        bits(0, length);
        for (int i = length; i >= 0; --i) bit(static_cast<std::uint32_t>((v >> i) & 1u));
    }
};

std::string without_emulation_prevention(const std::string& nal) {
    std::string out;
    int zeros = 0;
    for (char c : nal) {
        if (zeros >= 2 && c == '\x03') {
            zeros = 0;
            continue;
        }
        out.push_back(c);
        zeros = c == '\0' ? zeros + 1 : 0;
    }
    return out;
}

std::string with_emulation_prevention(const std::string& payload) {
    std::string out;
    int zeros = 0;
    for (char c : payload) {
        if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
            out.push_back('\x03');
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == '\0' ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace

bool patch_h264_picture_size(std::string& stream, std::uint32_t width, std::uint32_t height) {
    // The first NAL unit of type 7 after a start code.
    const std::string start_code("\0\0\1", 3);
    std::size_t begin = stream.find(start_code);
    while (begin != std::string::npos && (stream.size() <= begin + 3 || (stream[begin + 3] & 0x1f) != 7)) {
        begin = stream.find(start_code, begin + 3);
    }
    if (begin == std::string::npos) return false;
    begin += 4;  // past the start code and the NAL header
    std::size_t end = stream.find(start_code, begin);
    if (end == std::string::npos) end = stream.size();
    while (end > begin && stream[end - 1] == '\0') --end;  // a four-byte start code's leading zero

    const std::string payload = without_emulation_prevention(stream.substr(begin, end - begin));
    BitReader in{payload};
    BitWriter out;
    const std::uint32_t profile = in.bits(8);
    if (profile != 66) return false;  // baseline: no chroma or scaling fields
    out.bits(profile, 8);
    out.bits(in.bits(16), 16);  // constraint flags, level
    out.ue(in.ue());           // seq_parameter_set_id
    out.ue(in.ue());           // log2_max_frame_num_minus4
    const std::uint32_t poc_type = in.ue();
    out.ue(poc_type);
    if (poc_type == 0) {
        out.ue(in.ue());
    } else if (poc_type != 2) {
        return false;
    }
    out.ue(in.ue());          // max_num_ref_frames
    out.bit(in.bit());        // gaps_in_frame_num_value_allowed_flag
    in.ue();                  // pic_width_in_mbs_minus1
    in.ue();                  // pic_height_in_map_units_minus1
    out.ue(width / 16 - 1);
    out.ue(height / 16 - 1);
    while (!in.failed && in.pos < payload.size() * 8) out.bit(in.bit());  // the rest, trailing bits included
    if (in.failed) return false;
    // The copied trailing bits end where the old payload ended; drop any
    // zero bytes a shorter header leaves after its stop bit.
    while (!out.bytes.empty() && out.bytes.back() == '\0') out.bytes.pop_back();
    stream.replace(begin, end - begin, with_emulation_prevention(out.bytes));
    return true;
}

bool write_declared_h264_mp4(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    TempDir work;
    const fs::path raw = work / "frame.h264";
    if (!run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=16x16:r=25", "-frames:v", "1", "-c:v", "libx264", "-profile:v",
                     "baseline", "-pix_fmt", "yuv420p", "-f", "h264", raw.string()})) {
        return false;
    }
    std::string stream = read_all(raw);
    if (!patch_h264_picture_size(stream, width, height)) return false;
    const fs::path patched = work / "declared.h264";
    std::ofstream(patched, std::ios::binary) << stream;
    // The copy reads the size from the sequence header; the pixel limit
    // keeps this very run from decoding the declared picture.
    return run_ffmpeg({"-max_pixels", "1000", "-f", "h264", "-framerate", "25", "-i", patched.string(), "-c", "copy",
                       path.string()});
}

bool write_declared_mjpeg_avi(const fs::path& path, std::uint16_t width, std::uint16_t height, int frames) {
    // Muxed from frames declaring 16x16, which ffmpeg reads in a moment;
    // then every frame is overwritten with the same bytes declaring the
    // large size (only the frame header's size differs).
    TempDir work;
    write_declared_jpeg(work / "small.jpg", 16, 16, true);
    write_declared_jpeg(work / "large.jpg", width, height, true);
    const std::string small = read_all(work / "small.jpg");
    const std::string large = read_all(work / "large.jpg");
    if (small.size() != large.size()) return false;
    const fs::path all = work / "frames.mjpeg";
    {
        std::ofstream out(all, std::ios::binary);
        for (int i = 0; i < frames; ++i) out << small;
    }
    const fs::path muxed = work / "small.avi";
    if (!run_ffmpeg({"-f", "mjpeg", "-framerate", "25", "-i", all.string(), "-c:v", "copy", muxed.string()})) {
        return false;
    }
    std::string avi = read_all(muxed);
    int replaced = 0;
    for (std::size_t at = avi.find(small); at != std::string::npos; at = avi.find(small, at + small.size())) {
        avi.replace(at, small.size(), large);
        ++replaced;
    }
    std::ofstream(path, std::ios::binary) << avi;
    return replaced == frames;
}

bool write_gapped_rawvideo_mkv(const fs::path& path, int frames, int gap_seconds) {
    return run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10", "-frames:v", std::to_string(frames), "-vf",
                       "setpts=N*" + std::to_string(gap_seconds) + "/TB", "-c:v", "rawvideo", "-pix_fmt", "yuv420p",
                       path.string()});
}

bool write_film_needing_transcode(const fs::path& path) {
    return run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-t", "12", "-c:v", "mpeg4", "-q:v", "8",
                       path.string()});
}

}  // namespace sv::test
