// mervio storage: the two output sinks (direct with one seek back for the header, or spooled).
#include "mervio/storage/output_sink.h"

#include <cstring>

#include "mervio/storage/io.h"

namespace mervio::cfb {

bool OutputSink::hostWrite(const uint8_t *data, size_t n) {
    if (failure_ != 0) return false;
    while (n > 0) {
        const uint32_t piece = n > 0x40000000u ? 0x40000000u : uint32_t(n);
        uint32_t taken = 0;
        if (file_->write(file_, data, piece, &taken) != 0 || taken != piece) {
            fail(IO_E_OUTPUT);
            return false;
        }
        data += piece;
        n -= piece;
    }
    return true;
}

namespace {

// Writes a placeholder header, then coalesces sector writes into large host writes; at the end
// seeks back once and writes the real header.
class DirectSink final : public OutputSink {
public:
    explicit DirectSink(OlmFileObject *file) : OutputSink(file) { buffer_.reserve(kBufferSize); }

    bool append(const uint8_t *data, size_t n) override {
        if (failure_ != 0) return false;
        start();
        if (buffer_.size() + n <= kBufferSize) {
            buffer_.insert(buffer_.end(), data, data + n);
            return true;
        }
        if (!flush()) return false;
        if (n >= kBufferSize) return hostWrite(data, n);
        buffer_.insert(buffer_.end(), data, data + n);
        return true;
    }

    bool finish(const uint8_t (&header)[512]) override {
        start();
        if (!flush()) return false;
        if (file_->seek(file_, 0, 0) != 0) {
            fail(IO_E_OUTPUT);
            return false;
        }
        return hostWrite(header, sizeof header);
    }

private:
    static constexpr size_t kBufferSize = 64 * 1024;

    // The header's place, written again at the end; its size is known from the first append on.
    void start() {
        if (started_) return;
        started_ = true;
        buffer_.assign(headerSector_, 0);
    }

    bool flush() {
        if (failure_ != 0) return false;
        const bool ok = hostWrite(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    std::vector<uint8_t> buffer_;
    bool started_ = false;
};

// For hosts without seek: everything after the header goes to an anonymous temporary file, which
// is copied behind the header when the file is finished.
class SpoolSink final : public OutputSink {
public:
    SpoolSink(OlmFileObject *file, std::FILE *spool) : OutputSink(file), spool_(spool) {}
    ~SpoolSink() override { std::fclose(spool_); }

    bool append(const uint8_t *data, size_t n) override {
        if (failure_ != 0) return false;
        if (std::fwrite(data, 1, n, spool_) != n) {
            fail(IO_E_SPOOL);
            return false;
        }
        return true;
    }

    bool finish(const uint8_t (&header)[512]) override {
        if (failure_ != 0) return false;
        if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
            fail(IO_E_SPOOL);
            return false;
        }
        if (!hostWrite(header, sizeof header)) return false;
        std::vector<uint8_t> chunk(64 * 1024);
        if (headerSector_ > sizeof header && !hostWrite(chunk.data(), headerSector_ - sizeof header)) return false;
        for (;;) {
            const size_t got = std::fread(chunk.data(), 1, chunk.size(), spool_);
            if (got > 0 && !hostWrite(chunk.data(), got)) return false;
            if (got < chunk.size()) break;
        }
        if (std::ferror(spool_)) {
            fail(IO_E_SPOOL);
            return false;
        }
        return true;
    }

private:
    std::FILE *spool_;
};

} // namespace

std::unique_ptr<OutputSink> OutputSink::forFile(OlmFileObject *file, int32_t *code) {
    if (file->seek != nullptr && file->seek(file, 0, 0) == 0) return std::make_unique<DirectSink>(file);
    std::FILE *spool = std::tmpfile();
    if (spool == nullptr) {
        *code = IO_E_SPOOL;
        return nullptr;
    }
    try {
        return std::make_unique<SpoolSink>(file, spool);
    } catch (...) {
        std::fclose(spool);
        throw;
    }
}

} // namespace mervio::cfb
