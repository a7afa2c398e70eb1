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
    auto endsWith = [&](const char *ext) {
        const std::size_t n = std::strlen(ext);
        if (path.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i]) return false;
        return true;
    };
    if (path == "-" || endsWith(".wav")) return AudioFormat::Wav;
    if (endsWith(".flac")) return AudioFormat::Flac;
    // A device or a pipe has no extension to go by: WAV, as on standard output.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return AudioFormat::Wav;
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

WavContainer WavContainerFor(std::uint64_t frames) {
    // The data chunk and the chunks before it must fit a 32-bit RIFF size;
    // a kibibyte covers libsndfile's header with room to spare.
    const std::uint64_t bytes = frames * sizeof(synth::StereoFrame) + 1024;
    return bytes > 0xFFFFFFFFull ? WavContainer::Rf64 : WavContainer::Riff;
}

struct AudioOutput::Impl {
    std::string path;          // what the user named
    std::unique_ptr<TemporaryFile> file;  // null when written in place
    AudioFormat format{};
    int fd = -1;
    bool ownsFd = false;
    SNDFILE *sound = nullptr;
    MemoryFile memory;         // for libsndfile output that cannot seek
    bool inMemory = false;

    // Names the path the user gave, even when the trouble is with the temporary file.
    [[noreturn]] void Fail(const std::string &problem) const { throw ToolError(EXIT_BAD_INPUT, path + ": " + problem); }
};

AudioOutput::AudioOutput(const std::string &path, AudioFormat format, WavContainer container)
    : impl_(std::make_unique<Impl>()) {
    Impl &o = *impl_;
    o.path = path == "-" ? "standard output" : path;
    o.format = format;
    bool seekable = true;
    const OutputPlan plan = PlanOutput(path);
    if (plan.kind == OutputPlan::StandardOutput) {
        o.fd = STDOUT_FILENO;
        seekable = false;
    } else if (plan.kind == OutputPlan::InPlace) {
        o.fd = ::open(plan.target.c_str(), O_WRONLY);
        if (o.fd < 0) o.Fail(std::strerror(errno));
        o.ownsFd = true;
        seekable = false;
    } else {
        o.file = std::make_unique<TemporaryFile>(plan.target, path);
        o.fd = o.file->Fd();
    }
    if (format == AudioFormat::Raw) return;

    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    const int wav = container == WavContainer::Rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    info.format = format == AudioFormat::Wav ? (wav | SF_FORMAT_FLOAT) : (SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    if (seekable) {
        o.sound = sf_open_fd(o.fd, SFM_WRITE, &info, SF_FALSE);
    } else {
        o.inMemory = true;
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

void AudioOutput::Commit() {
    Impl &o = *impl_;
    if (o.sound) {
        sf_write_sync(o.sound);
        const int closed = sf_close(o.sound);
        o.sound = nullptr;
        if (closed != 0) o.Fail("could not finish the audio file");
    }
    if (o.inMemory) WriteAll(o.fd, o.memory.bytes.data(), o.memory.bytes.size(), o.path);
    if (o.ownsFd) {
        const int fd = o.fd;
        o.fd = -1;
        if (::close(fd) != 0) o.Fail(std::strerror(errno));
    }
    if (o.file) {
        o.file->Commit();
        o.file.reset();
    }
}

AudioOutput::~AudioOutput() {
    Impl &o = *impl_;
    if (o.sound) sf_close(o.sound);
    if (o.ownsFd && o.fd >= 0) ::close(o.fd);
}

}  // namespace tunetool
