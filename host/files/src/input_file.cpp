/*
 * Opens a render's input through libsndfile and turns each ground for refusal into a RenderError.
 * The constructor opens the descriptor, lays the buffer over it and hands that to libsndfile, then
 * checks channels, rate and damage, stopping at the first that fails. An Ogg file is checked by
 * ogg_damage, which reads the path again on its own; other input goes to cut_short_reason, which
 * needs the open handle. The handle works through the buffer and the buffer through the
 * descriptor, so the handle has to be closed first.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "airhost/audio_file.h"
#include "airhost/rate_range.h"

namespace air::host {

// A header that claims more audio than the file holds: libsndfile reads
// what is there and notes the difference in its log ("data : 576000
// (should be 299920)"), so that is where a cut-short file shows.
std::string cut_short_reason(SNDFILE* f) {
    std::vector<char> log(16384);
    sf_command(f, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string text(log.data());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline; start then passes the end of the text and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        // The chunk names that hold audio: "data" in WAV, "SSND" in AIFF. Both are four
        // characters, which the + 4 below relies on.
        const std::string chunk = line.substr(first, 4);
        if (chunk != "data" && chunk != "SSND") continue;
        long long claimed = 0, present = 0;
        // A plain "data : 576000" fills one number and is passed over; both are filled only when
        // the log states a second size. 576000 against 299920 is refused, while a file holding
        // more than announced is not.
        if (std::sscanf(line.c_str() + first + 4, " : %lld (should be %lld)", &claimed, &present) == 2 &&
            present < claimed)
            return "its audio data is cut short: the header announces " + std::to_string(claimed) +
                   " bytes, the file holds only " + std::to_string(present);
    }
    return "";
}

namespace {

// The CRC of Ogg pages: polynomial 0x04C11DB7, not reflected, starting
// from 0, over the page with its checksum field zeroed.
std::uint32_t ogg_crc(const unsigned char* p, std::size_t n) {
    // Built once, on the first call; the language makes that safe between threads. Entry i is byte
    // i shifted through the polynomial: for i = 1, seven shifts bring the bit to the top and the
    // eighth leaves 0x04C11DB7.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

std::uint32_t little_endian_32(const unsigned char* p) {
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would
    // overflow a signed int.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

constexpr std::size_t k_ogg_header_bytes = 27;
constexpr unsigned char k_ogg_end_of_stream = 0x04;

}  // namespace

// Walks the file page by page without decoding it. Each page states its own length, so the next
// read starts at the next header; every stream is followed by its serial number, as pages of
// several may alternate.
std::string ogg_damage(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> page;
    std::map<std::uint32_t, std::pair<std::uint32_t, bool>> streams;  // serial: next sequence number, ended
    std::uint64_t at = 0;
    for (;;) {
        page.resize(k_ogg_header_bytes);
        f.read(reinterpret_cast<char*>(page.data()), k_ogg_header_bytes);
        const std::size_t got = static_cast<std::size_t>(f.gcount());
        // Nothing left exactly at a page boundary is the regular end; a partial header is a cut.
        if (got == 0) break;
        const std::string where = "at byte " + std::to_string(at);
        if (got < k_ogg_header_bytes) return "it is cut short: its last page ends " + where;
        if (std::memcmp(page.data(), "OggS", 4) != 0 || page[4] != 0)
            return "the bytes " + where + " are not an Ogg page";
        // Byte 26 counts the segments, and the table after the header gives each one's length in a
        // byte. A page therefore has at most 27 + 255 + 255 * 255 = 65307 bytes, which bounds the
        // buffer even for damaged headers.
        const std::size_t segments = page[26];
        page.resize(k_ogg_header_bytes + segments);
        f.read(reinterpret_cast<char*>(page.data() + k_ogg_header_bytes), static_cast<std::streamsize>(segments));
        if (static_cast<std::size_t>(f.gcount()) != segments)
            return "it is cut short: its last page, " + where + ", is incomplete";
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += page[k_ogg_header_bytes + i];
        const std::size_t header = page.size();
        page.resize(header + body);
        f.read(reinterpret_cast<char*>(page.data() + header), static_cast<std::streamsize>(body));
        if (static_cast<std::size_t>(f.gcount()) != body)
            return "it is cut short: its last page, " + where + ", is incomplete";
        // Taken out before the field is zeroed, which would otherwise lose it.
        const std::uint32_t stored = little_endian_32(page.data() + 22);
        std::fill(page.begin() + 22, page.begin() + 26, 0);
        if (ogg_crc(page.data(), page.size()) != stored)
            return "the page " + where + " fails its checksum (bytes overwritten)";
        const std::uint32_t serial = little_endian_32(page.data() + 14), sequence = little_endian_32(page.data() + 18);
        // A stream's first page sets the count, so it may start at any number; later pages must
        // match the number kept here.
        auto [it, first] = streams.try_emplace(serial, sequence, false);
        if (it->second.second) return "a page " + where + " follows the end of its stream";
        if (!first && sequence != it->second.first) return "pages are missing before byte " + std::to_string(at);
        it->second = {sequence + 1, (page[5] & k_ogg_end_of_stream) != 0};
        at += page.size();
    }
    // Every page was whole, but a file cut exactly between two pages shows only by a stream that
    // never had its end flag.
    for (const auto& [serial, state] : streams)
        if (!state.second) return "it is cut short: it ends " + std::to_string(at) + " bytes in, before its last page";
    return "";
}

InputFile::InputFile(const std::string& path)
    : name_(is_stream(path) ? "standard input" : path), stream_(is_stream(path)) {
    // Held to the end of the constructor, so that the sf_error and sf_strerror calls below report
    // this open and not another thread's.
    const std::lock_guard<std::mutex> lock(sndfile_open_lock());
    if (stream_) {
        // SF_FALSE leaves standard input open after sf_close; fd_ stays -1, so close_descriptor
        // leaves it alone too.
        file_ = sf_open_fd(STDIN_FILENO, SFM_READ, &info_, SF_FALSE);
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
        // Opening a folder read-only succeeds, so it has to be caught before the open.
        if (S_ISDIR(st.st_mode)) throw RenderError("cannot read " + path + ": it is a folder");
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw RenderError("cannot read " + path + ": " + std::strerror(errno));
        buffered_ = std::make_unique<BufferedFile>(fd_);
        file_ = sf_open_virtual(BufferedFile::callbacks(), SFM_READ, &info_, buffered_.get());
    }
    if (!file_) {
        close_descriptor();
        const int e = sf_error(nullptr);
        if (e == SF_ERR_UNRECOGNISED_FORMAT || e == SF_ERR_MALFORMED_FILE)
            throw RenderError("cannot read " + name_ + ": not an audio file that libsndfile knows");
        throw RenderError("cannot read " + name_ + ": " + sf_strerror(nullptr));
    }
    // From here on a refusal must close the file: a throwing
    // constructor runs no destructor.
    std::string refusal;
    // The cheap header checks come first, as ogg_damage reads the whole file. Standard input
    // cannot be read a second time by path, so Ogg from there takes the last branch.
    if (info_.channels < 1 || info_.channels > 2)
        refusal = "it has " + std::to_string(info_.channels) + " channels; airmix takes mono or stereo files";
    else if (info_.samplerate < k_min_rate || info_.samplerate > k_max_rate)
        refusal = "its sample rate " + std::to_string(info_.samplerate) + " Hz is outside " + k_rate_range.text;
    else if (!stream_ && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        refusal = ogg_damage(path);
    else
        refusal = cut_short_reason(file_);
    if (!refusal.empty()) {
        sf_close(file_);
        file_ = nullptr;
        close_descriptor();
        throw RenderError("cannot render " + name_ + ": " + refusal);
    }
}

InputFile::~InputFile() {
    // The handle goes before the descriptor it reads through; buffered_ is freed only after this
    // body.
    if (file_) sf_close(file_);
    close_descriptor();
}

void InputFile::rewind() {
    // sf_seek returns the new position, or -1 on failure, so anything but 0 means the input cannot
    // be read again.
    if (sf_seek(file_, 0, SEEK_SET) != 0) throw RenderError("cannot read " + name_ + " twice: " + sf_strerror(file_));
}

void InputFile::close_descriptor() {
    if (fd_ >= 0) close(fd_);
    // Makes a second call do nothing, and keeps a reused descriptor number from being closed.
    fd_ = -1;
}

}  // namespace air::host
