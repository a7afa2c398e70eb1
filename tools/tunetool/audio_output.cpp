/*
 * Encodes stereo frames as WAV, FLAC or raw floats and delivers them to a path, a device or
 * standard output. The constructor picks one of two routes: a temporary file that libsndfile can
 * seek in, or a descriptor written front to back, for which WAV and FLAC are first built whole in
 * memory. Write feeds whichever route was chosen, and Commit, called once after the last Write,
 * finishes it. If an exception skips Commit, the destructor drops what is pending.
 */
#include "tools/tunetool/audio_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tunetool/cli.h"

namespace tunetool {

AudioFormat AudioFormatForPath(const std::string &path) {
    // Only the path's side is lowered, so ext must be given in lower case: "SONG.WAV" matches
    // ".wav".
    auto endsWith = [&](const char *ext) {
        const std::size_t n = std::strlen(ext);
        if (path.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i]) return false;
        return true;
    };
    if (path == "-" || endsWith(".wav")) return AudioFormat::Wav;
    if (endsWith(".flac")) return AudioFormat::Flac;
    UsageError(path + ": -o needs a .wav or .flac name (or use --raw)");
}

namespace {

// A growing in-memory file for libsndfile, for outputs that cannot seek.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;

    static sf_count_t Length(void *user) { return sf_count_t(static_cast<MemoryFile *>(user)->bytes.size()); }
    // A target before the start becomes 0: position 10 moved by -30 gives 0. A target past the end
    // is kept, and a later Write fills the gap with zeros.
    static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
        auto *m = static_cast<MemoryFile *>(user);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : Length(user);
        m->position = base + offset < 0 ? 0 : base + offset;
        return m->position;
    }
    static sf_count_t Read(void *ptr, sf_count_t count, void *user) {
        auto *m = static_cast<MemoryFile *>(user);
        // Negative when a seek went past the end, and then nothing is read. With 100 bytes held, a
        // read of 20 at position 90 gives 10, and at position 120 gives 0.
        const sf_count_t available = Length(user) - m->position;
        const sf_count_t n = count < available ? count : (available > 0 ? available : 0);
        if (n > 0) std::memcpy(ptr, m->bytes.data() + m->position, std::size_t(n));
        m->position += n;
        return n;
    }
    static sf_count_t Write(const void *ptr, sf_count_t count, void *user) {
        auto *m = static_cast<MemoryFile *>(user);
        // Grows but never shrinks, since libsndfile goes back to rewrite its header: 80 bytes at
        // position 0 of 1000 leave the other 920 in place.
        const std::size_t end = std::size_t(m->position + count);
        if (end > m->bytes.size()) m->bytes.resize(end);
        std::memcpy(m->bytes.data() + m->position, ptr, std::size_t(count));
        m->position += count;
        return count;
    }
    static sf_count_t Tell(void *user) { return static_cast<MemoryFile *>(user)->position; }
};

SF_VIRTUAL_IO kMemoryIo = {MemoryFile::Length, MemoryFile::Seek, MemoryFile::Read, MemoryFile::Write,
                           MemoryFile::Tell};

// write may take less than it was offered, as pipes often do, so the loop goes on from where it
// stopped: if 4096 of 10000 bytes go, 5904 remain. A call interrupted by a signal is simply
// repeated.
void WriteAll(int fd, const void *data, std::size_t size, const std::string &name) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(EXIT_BAD_INPUT, name + ": " + std::strerror(errno));
        }
        p += n;
        size -= std::size_t(n);
    }
}

}  // namespace

struct AudioOutput::Impl {
    std::string path;          // what the user named
    std::string tempPath;      // empty when written in place
    AudioFormat format{};
    int fd = -1;
    // False for standard output, which is therefore never closed here.
    bool ownsFd = false;
    bool committed = false;
    SNDFILE *sound = nullptr;
    MemoryFile memory;         // for libsndfile output that cannot seek
    bool inMemory = false;

    // Names the path the user gave, even when the trouble is with the temporary file.
    [[noreturn]] void Fail(const std::string &problem) const { throw ToolError(EXIT_BAD_INPUT, path + ": " + problem); }
};

AudioOutput::AudioOutput(const std::string &path, AudioFormat format) : impl_(std::make_unique<Impl>()) {
    Impl &o = *impl_;
    o.path = path;
    o.format = format;
    bool seekable = true;
    if (path == "-") {
        o.fd = STDOUT_FILENO;
        seekable = false;
    } else {
        struct stat st {};
        // A path that does not exist fails stat and so takes the temporary file route, like a
        // regular file.
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) o.Fail("is a directory");
            o.fd = ::open(path.c_str(), O_WRONLY);
            if (o.fd < 0) o.Fail(std::strerror(errno));
            o.ownsFd = true;
            seekable = false;
        } else {
            const std::size_t slash = path.rfind('/');
            // The temporary file sits in the target's own directory, because rename cannot cross
            // file systems.
            const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
            std::string pattern = (slash == std::string::npos ? std::string("./") : dir) + ".tunetool-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            o.fd = ::mkstemp(name.data());
            if (o.fd < 0) o.Fail(std::string("cannot write here: ") + std::strerror(errno));
            ::fchmod(o.fd, 0644);
            o.tempPath = name.data();
            o.ownsFd = true;
        }
    }
    // Raw output needs no encoder, so sound stays null and Commit skips closing it.
    if (format == AudioFormat::Raw) return;

    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format == AudioFormat::Wav ? (SF_FORMAT_WAV | SF_FORMAT_FLOAT) : (SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    if (seekable) {
        // SF_FALSE keeps the descriptor ours after sf_close, so that Commit can close it and check
        // the result.
        o.sound = sf_open_fd(o.fd, SFM_WRITE, &info, SF_FALSE);
    } else {
        o.inMemory = true;
        // libsndfile keeps this pointer until sf_close. Impl lives on the heap, so the address
        // holds.
        o.sound = sf_open_virtual(&kMemoryIo, SFM_WRITE, &info, &o.memory);
    }
    if (!o.sound) o.Fail(std::string("cannot start the audio file: ") + sf_strerror(nullptr));
    if (format == AudioFormat::Wav) sf_command(o.sound, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_FALSE);
}

void AudioOutput::Write(const synth::StereoFrame *frames, std::size_t count) {
    Impl &o = *impl_;
    if (o.format == AudioFormat::Raw) {
        WriteAll(o.fd, frames, count * sizeof *frames, o.path);
        return;
    }
    // The count is in frames, not samples: 512 frames read 1024 floats from here on, so
    // StereoFrame must be just left and right with no padding.
    const sf_count_t n = sf_writef_float(o.sound, &frames[0].left, sf_count_t(count));
    if (n != sf_count_t(count)) o.Fail(std::string("write failed: ") + sf_strerror(o.sound));
}

// The order matters: closing the encoder writes its last data and header, only then are the bytes
// in memory complete, and the rename comes after the descriptor has closed without error.
void AudioOutput::Commit() {
    Impl &o = *impl_;
    if (o.sound) {
        sf_write_sync(o.sound);
        if (sf_close(o.sound) != 0) {
            // Cleared before throwing, or the destructor would close it a second time. The
            // descriptor is set to -1 below for the same reason.
            o.sound = nullptr;
            o.Fail("could not finish the audio file");
        }
        o.sound = nullptr;
    }
    if (o.inMemory) WriteAll(o.fd, o.memory.bytes.data(), o.memory.bytes.size(), o.path);
    if (o.ownsFd) {
        if (::close(o.fd) != 0) {
            o.fd = -1;
            o.Fail(std::strerror(errno));
        }
        o.fd = -1;
    }
    if (!o.tempPath.empty()) {
        // On failure tempPath is still set, so the destructor removes the file.
        if (std::rename(o.tempPath.c_str(), o.path.c_str()) != 0) o.Fail(std::strerror(errno));
        o.tempPath.clear();
    }
    o.committed = true;
}

AudioOutput::~AudioOutput() {
    Impl &o = *impl_;
    if (o.sound) sf_close(o.sound);
    if (o.ownsFd && o.fd >= 0) ::close(o.fd);
    if (!o.tempPath.empty()) ::unlink(o.tempPath.c_str());
}

}  // namespace tunetool
